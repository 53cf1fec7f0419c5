#!/usr/bin/env bash
# Checks the interface of libcrashsdk.so: it exports Keel, KELKit, KELException, Faultline (with its delegate, report facts and alert presenter), Tally,
# the SDK's two constants and the two thread hooks and nothing else, refers to no symbol of the application's own
# libraries, and needs no library but Qt (Core, Gui, Network), zlib and the C/C++ runtime.
set -euo pipefail
lib="$1"
status=0

defined="$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)"
public='^(KeelSDKIdentifier|KeelSDKVersion|FLTWorkerThreadStart|FLTThreadLabelHook|(Keel|KELKit|KELException|Faultline|FaultlineDelegate|FaultlineReportInfo|FLTAlertPresenter|Tally)::.+|(typeinfo|typeinfo name|vtable) for (KELKit|KELException|Faultline|FaultlineDelegate|FLTAlertPresenter|Tally))$'
if extra="$(grep -vE "$public" <<<"$defined")"; then
    echo "exported beyond the public interface:"; echo "$extra"; status=1
fi
for symbol in 'Keel::with(QList<KELKitArgument> const&)' 'Keel::sharedSDK()' 'Keel::setDebug(bool)' \
              'Faultline::sharedInstance()' 'Tally::sharedInstance()' 'typeinfo for KELException' 'typeinfo for KELKit' KeelSDKVersion \
              FLTWorkerThreadStart FLTThreadLabelHook; do
    if ! grep -qxF "$symbol" <<<"$defined"; then
        echo "not exported: $symbol"; status=1
    fi
done

undefined="$(nm -DC --undefined-only "$lib" | sed 's/^ *U //')"
if foreign="$(grep -E '(^|[^A-Za-z])(platform::|QV[A-Z]|KD[A-Z]|NK[A-Z]|qvtest::)' <<<"$undefined")"; then
    echo "refers to the application's libraries:"; echo "$foreign"; status=1
fi

needed="$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
allowed='^(lib(Qt6(Core|Gui|Network)\.so\.6|z\.so\.1|dl\.so\.2|stdc\+\+\.so\.6|m\.so\.6|gcc_s\.so\.1|c\.so\.6|asan\.so\.[0-9]+|ubsan\.so\.[0-9]+)|ld-linux-x86-64\.so\.2)$'
if others="$(grep -vE "$allowed" <<<"$needed")"; then
    echo "needs libraries other than Qt, zlib and the runtime:"; echo "$others"; status=1
fi
exit "$status"
