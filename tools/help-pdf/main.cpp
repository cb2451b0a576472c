// help-pdf: writes the help page (HTML with its style sheet and pictures) as a PDF with Qt's own PDF
// writer. The build runs it, so the PDF served beside the help page always says what the page says.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>
#include <cstring>

namespace {

void PrintHelp() {
    std::printf(
        "Usage: help-pdf PAGE.htm OUT.pdf\n"
        "\n"
        "Lays out an HTML page with its style sheet and pictures (found beside it) on A4 pages and\n"
        "writes them as a PDF. The page's own charset (a meta tag) is honoured; the PDF's title is\n"
        "the page's title. OUT.pdf is replaced only when the whole PDF was written.\n");
}

int Fail(const QString& text) {
    std::fprintf(stderr, "help-pdf: %s\n", qPrintable(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp();
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "help-pdf: give the page and the PDF to write\nTry 'help-pdf --help'.\n");
        return 2;
    }
    // A build machine has no display: text layout only needs fonts.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QFileInfo page(QString::fromLocal8Bit(argv[1]));
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    QFile in(page.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly))
        return Fail("cannot read " + page.absoluteFilePath() + ": " + in.errorString());
    const QByteArray bytes = in.readAll();

    // The page says its charset (windows-1252 for the help page); without one it is UTF-8.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid()) return Fail("the charset of " + page.fileName() + " is not supported");
    const QString html = decoder.decode(bytes);
    if (decoder.hasError()) return Fail(page.fileName() + " is not valid in its charset");

    QTextDocument document;
    // Relative addresses (style sheet, pictures) are found beside the page.
    const QUrl base = QUrl::fromLocalFile(page.absoluteFilePath());
    document.setBaseUrl(base);
    document.setMetaInformation(QTextDocument::DocumentUrl, base.toString());
    document.setHtml(html);
    const QString title = document.metaInformation(QTextDocument::DocumentTitle);

    if (!QDir().mkpath(QFileInfo(out).absolutePath())) return Fail("cannot make the folder of " + out);
    const QString partial = out + ".part";
    {
        QPdfWriter writer(partial);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("xaptvxZonvelNet help-pdf"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        document.print(&writer);
    }
    const QFileInfo written(partial);
    if (!written.exists() || written.size() == 0) return Fail("cannot write " + partial);
    QFile::remove(out);
    if (!QFile::rename(partial, out)) return Fail("cannot replace " + out);
    std::printf("help-pdf: %s (%lld bytes) from %s\n", qPrintable(out),
                static_cast<long long>(QFileInfo(out).size()), qPrintable(page.fileName()));
    return 0;
}
