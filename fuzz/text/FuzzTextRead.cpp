// Feeds arbitrary bytes to one text reader (chosen when built), then lays the text it gives out
// through a text document, as a text graphic would. No input may crash a reader, make it read a
// file or take memory far beyond its size.
#include "Classes/model/TQTextAttributes.h"
#include "Classes/model/TQTextReaders.h"

#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

// fontconfig keeps what it parsed of its configuration for the process (as scripts/lsan.supp says
// for the tests).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept for the whole run, never destroyed: the font engines Qt caches for the process stay
    // reachable instead of being reported as leaks when a static application goes at exit.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tq::Error error;
#if defined(FUZZ_TEXT_PLAIN)
    const std::optional<tq::TQAttributedString> text = tq::tqReadPlainText(bytes, &error);
#elif defined(FUZZ_TEXT_HTML)
    const std::optional<tq::TQAttributedString> text = tq::tqReadHtml(bytes, &error);
#else
    const std::optional<tq::TQAttributedString> text = tq::tqReadRtf(bytes, &error);
#endif
    if (text) {
        const std::unique_ptr<QTextDocument> document = tq::tqTextDocumentFromAttributedString(*text);
        document->setTextWidth(300);
        (void)document->size();
        (void)tq::tqAttributedStringFromTextDocument(*document);
    }
    return 0;
}
