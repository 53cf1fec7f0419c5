// Runs the release-name parser's offline stage (everything before a catalogue
// lookup) over release names, one per line, and prints what each would become:
//
//   name <TAB> series|movie <TAB> lookup text <TAB> season <TAB> episodes
//
// Season and episodes are empty for a movie; episodes are joined by ",". Each
// line is a batch of its own. The names per second go to standard error.
//
//   imdb_parser_bench [FILE | -] [--repeat N]
//
// Without FILE the committed list bench/data/release-names.txt (copied beside the
// program by the build) is read; "-" reads standard input. --repeat parses the input N times for a steadier
// figure and prints the lines once.

#include "catalogue/imdb/IMDBParser.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

QStringList readLines(const char* path) {
    QFile file;
    const bool opened = std::strcmp(path, "-") == 0 ? file.open(stdin, QIODevice::ReadOnly)
                                                    : (file.setFileName(QString::fromLocal8Bit(path)),
                                                       file.open(QIODevice::ReadOnly));
    if (!opened) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

QString joined(const QList<qint64>& numbers) {
    QStringList texts;
    for (const qint64 number : numbers)
        texts.append(QString::number(number));
    return texts.join(u',');
}

// The line of one name: its lone record is either a series record or a movie candidate.
QString describe(const QString& name, const IMDBParserMatches& matches) {
    const QChar tab = u'\t';
    if (!matches.seriesKeys.isEmpty()) {
        const IMDBParserSeriesMatch& record = *matches.series.value(matches.seriesKeys.first()).first();
        return name + tab + QStringLiteral("series") + tab + matches.seriesKeys.first() + tab +
               QString::number(record.season) + tab + joined(record.episodes);
    }
    return name + tab + QStringLiteral("movie") + tab + matches.movies.first()->extractedName + tab + tab;
}

} // namespace

int main(int argc, char** argv) {
    // By default, the list the build copies beside the program.
    std::error_code error;
    const std::string besideProgram =
        (std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "release-names.txt").string();
    const char* path = besideProgram.c_str();
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            path = argv[i];
    }
    const QStringList names = readLines(path);

    QList<IMDBParserMatches> matches(names.size());
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < repeat; ++round) {
        for (qsizetype i = 0; i < names.size(); ++i)
            matches[i] = IMDBParser::matchFilenames({names[i]});
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    QTextStream out(stdout);
    for (qsizetype i = 0; i < names.size(); ++i)
        out << describe(names[i], matches[i]) << u'\n';
    out.flush();

    const double parsed = double(names.size()) * repeat;
    std::fprintf(stderr, "%.0f names in %.3f s: %.0f names/s\n", parsed, elapsed.count(),
                 elapsed.count() > 0 ? parsed / elapsed.count() : 0.0);
    return 0;
}
