#!/usr/bin/env python3
"""The scan castctl makes, written plainly with Python's standard library, as the yardstick
of bench/castctl-scan-vs-python.sh: SSDP search, the media server's description, then the
recursive BrowseDirectChildren walk (pages, "+dc:title" when the server sorts by it, visited
IDs, depth 32) and one line per video, each video-resource URI once:

    basename<TAB>size<TAB>URL<TAB>subtitle URL|-

usage: castctl-scan-walk.py SERVER-NAME [SECONDS]
"""
import socket
import sys
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

DEVICE = "{urn:schemas-upnp-org:device-1-0}"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"
CONTENT_DIRECTORY = "urn:schemas-upnp-org:service:ContentDirectory:1"


def find_server(name, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    sock.sendto(b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                b"MX: 5\r\nST: ssdp:all\r\n\r\n", ("239.255.255.250", 1900))
    deadline = time.monotonic() + seconds
    tried = set()
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            break
        headers = dict(line.split(":", 1) for line in data.decode("latin-1").split("\r\n")[1:] if ":" in line)
        headers = {k.strip().upper(): v.strip() for k, v in headers.items()}
        location = headers.get("LOCATION")
        if not location or location in tried:
            continue
        tried.add(location)
        root = ET.fromstring(urllib.request.urlopen(location, timeout=15).read())
        device = root.find(DEVICE + "device")
        if device is None or "MediaServer" not in device.findtext(DEVICE + "deviceType", ""):
            continue
        if device.findtext(DEVICE + "friendlyName", "") != name:
            continue
        for service in device.iter(DEVICE + "service"):
            if service.findtext(DEVICE + "serviceType", "") == CONTENT_DIRECTORY:
                return urllib.parse.urljoin(location, service.findtext(DEVICE + "controlURL", ""))
    return None


def soap(control, action, arguments):
    body = "".join(f"<{k}>{escape(str(v))}</{k}>" for k, v in arguments)
    envelope = ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                f'<u:{action} xmlns:u="{CONTENT_DIRECTORY}">{body}</u:{action}></s:Body></s:Envelope>')
    request = urllib.request.Request(control, data=envelope.encode(), headers={
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": f'"{CONTENT_DIRECTORY}#{action}"'})
    reply = ET.fromstring(urllib.request.urlopen(request, timeout=15).read())
    out = {}
    for element in reply.iter():
        if element.tag.endswith("Response"):
            for child in element:
                out[child.tag.split("}")[-1]] = child.text or ""
    return out


class Walk:
    def __init__(self, control):
        self.control = control
        caps = soap(control, "GetSortCapabilities", []).get("SortCaps", "")
        self.sort = "+dc:title" if "dc:title" in caps.split(",") else ""

    def children(self, object_id):
        objects, start = [], 0
        while True:
            reply = soap(self.control, "Browse", [("ObjectID", object_id), ("BrowseFlag", "BrowseDirectChildren"),
                                                  ("Filter", "*"), ("StartingIndex", start), ("RequestedCount", 0),
                                                  ("SortCriteria", self.sort)])
            page = list(ET.fromstring(reply["Result"]))
            objects += page
            returned, total = int(reply["NumberReturned"]), int(reply["TotalMatches"])
            if not page or start + returned >= total:
                return objects
            start += returned

    def id_at_path(self, path):
        current = "0"
        for component in filter(None, path.split("/")):
            match = [c.get("id") for c in self.children(current) if c.findtext(DC + "title") == component]
            if not match:
                return None
            current = match[0]
        return current

    def walk(self, object_id, depth, visited, objects):
        visited.add(object_id)
        children = self.children(object_id)
        objects += children
        if depth + 1 >= 32:
            return
        for child in children:
            if child.tag == DIDL + "container" and child.get("id") and child.get("id") not in visited:
                self.walk(child.get("id"), depth + 1, visited, objects)


def line(item):
    resources = item.findall(DIDL + "res")
    mime = lambda r: (r.get("protocolInfo", "").split(":") + ["", "", ""])[2]
    video = next((r for r in resources if mime(r) == "video" or mime(r).startswith("video/")), None)
    uri = video.text if video is not None else ""
    title = item.findtext(DC + "title", "")
    extension = urllib.parse.urlparse(uri).path.rpartition("/")[2].rpartition(".")[2].lower() if "." in uri else ""
    name = title if not extension or title.endswith("." + extension) else f"{title}.{extension}"
    subtitles = "-"
    if video is not None and video.get("{http://www.pv.com/pvns/}subtitleFileUri"):
        subtitles = video.get("{http://www.pv.com/pvns/}subtitleFileUri")
    else:
        srt = next((r for r in resources if "srt" in mime(r).lower()), None)
        if srt is not None:
            subtitles = srt.text
    return uri, f"{name}\t{video.get('size', '-1') if video is not None else -1}\t{uri}\t{subtitles}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    control = find_server(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 10)
    if not control:
        sys.exit(f"no media server named {sys.argv[1]!r}")
    walk = Walk(control)
    root = walk.id_at_path("/Videos/All Videos") or "0"
    objects = []
    walk.walk(root, 0, set(), objects)
    seen, lines = set(), []
    for item in objects:
        if item.tag != DIDL + "item" or not item.findtext(UPNP + "class", "").startswith("object.item.videoItem"):
            continue
        uri, text = line(item)
        if uri in seen:
            continue
        seen.add(uri)
        lines.append(text)
    sys.stdout.write("".join(l + "\n" for l in lines))


if __name__ == "__main__":
    main()
