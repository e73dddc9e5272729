// A window's panes in its responder chain: between the window's controller and its document,
// in the order they were added, validated by their table rows, gone from the chain when gone.
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/WindowController.h"

#include <QMainWindow>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Every responder notes what it performed under its own name.
struct Performed {
    // Shared by reference between the panes and the document, so the order of the lines is the
    // order in which commands were performed.
    QStringList lines;
};

class Pane : public PaneResponder {
public:
    Pane(const QString &name, Performed &log) : myName(name), myLog(log) {}
    const CommandTable &commandTable() const override
    {
        // One table serves all panes, since its rows hold member pointers and not a particular
        // pane. The third entry of a row is its optional validator.
        static const CommandTable table = CommandTable::of<Pane>({
            {"zoomIn:", &Pane::note, &Pane::validateZoomIn},
            {"togglePlay:", &Pane::note},
        });
        return table;
    }
    void note(QObject *) { myLog.lines << myName; }
    bool validateZoomIn(CommandItem &item)
    {
        // The title is set before the answer is given, so an item that ends up disabled is
        // retitled too.
        item.title = myName + QStringLiteral(" zoom");
        return zoomable;
    }
    bool zoomable = true;

private:
    QString myName;
    Performed &myLog;
};

class Document : public CommandResponder {
public:
    explicit Document(Performed &log) : myLog(log) {}
    const CommandTable &commandTable() const override
    {
        // The document also answers zoomIn:, which shows whether a pane ahead of it took the
        // command or let it through.
        static const CommandTable table = CommandTable::of<Document>({{"saveDocument:", &Document::save}, {"zoomIn:", &Document::save}});
        return table;
    }
    void save(QObject *) { myLog.lines << QStringLiteral("document"); }

private:
    Performed &myLog;
};

struct PanedWindow {
    // Comes first because the document and both panes keep references to it. Members are destroyed
    // in reverse order, so the log outlives them, and the panes go before the controller.
    Performed log;
    Document document{log};
    WindowController controller{QStringLiteral("none")};
    QMainWindow window;
    // Held by pointer so that a test can destroy this pane while the window lives on.
    std::unique_ptr<Pane> canvas = std::make_unique<Pane>(QStringLiteral("canvas"), log);
    Pane timeline{QStringLiteral("timeline"), log};

    PanedWindow()
    {
        setWindowResponder(&window, &controller);
        controller.setNextResponder(&document);
        controller.addPane(canvas.get());
        controller.addPane(&timeline);
    }
    QString performerOf(const char *selector)
    {
        log.lines.clear();
        sendCommand(QString::fromLatin1(selector), nullptr, &window);
        return log.lines.value(0);
    }
};

TEST(PaneResponders, SitBetweenTheWindowControllerAndTheDocumentInOrder)
{
    PanedWindow w;
    const QList<CommandResponder *> expected = {&w.controller, w.canvas.get(), &w.timeline, &w.document};
    EXPECT_EQ(responderChain(&w.window), expected);
    EXPECT_EQ(w.performerOf("zoomIn:"), "canvas");
    EXPECT_EQ(w.performerOf("saveDocument:"), "document");

    // A pane that goes leaves the chain; the next pane answers.
    w.canvas.reset();
    EXPECT_EQ(responderChain(&w.window), (QList<CommandResponder *>{&w.controller, &w.timeline, &w.document}));
    EXPECT_EQ(w.performerOf("togglePlay:"), "timeline");
    // This pane is still alive, so here the explicit removal takes it out of the chain and not its
    // destruction. With both panes gone, zoomIn: falls through to the document.
    w.controller.removePane(&w.timeline);
    EXPECT_EQ(w.performerOf("zoomIn:"), "document");
}

TEST(PaneResponders, ATableRowsValidatorEnablesAndRetitlesItsItem)
{
    PanedWindow w;
    struct Case {
        const char *selector;
        bool zoomable;
        bool enabled;
        const char *title;
    };
    const Case cases[] = {
        {"zoomIn:", true, true, "canvas zoom"},
        {"zoomIn:", false, false, "canvas zoom"},
        {"togglePlay:", false, true, "Play"}, // a row without a validator is always possible
        {"noSuchCommand:", true, false, "Play"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        w.canvas->zoomable = c.zoomable;
        // Each item starts out titled "Play". Only the zoomIn: validator changes that, so an
        // unchanged title shows that no validator ran, and a command nobody knows is simply
        // disabled.
        CommandItem item{QString::fromLatin1(c.selector), QStringLiteral("Play")};
        EXPECT_EQ(validateCommand(item, &w.window), c.enabled);
        EXPECT_EQ(item.title, QString::fromLatin1(c.title));
    }
}

} // namespace
} // namespace tq
