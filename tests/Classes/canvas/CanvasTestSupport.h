#pragma once
// What the canvas tests share: a selection manager of six array controllers, a scene with
// one image graphic made in the test, and a log watcher.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/ModelTestSupport.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/Pasteboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <functional>
#include <memory>


namespace tq::test {

// A kit array controller whose selection a test sets directly: objects not yet in its content
// join it first.
class SelectionController : public ArrayController {
public:
    void setSelected(const QVariantList &objects)
    {
        QVariantList content = contentArray();
        for (const QVariant &o : objects)
            if (indexOfItem(content, o) < 0)
                content.append(o);
        setContent(content);
        setSelectedObjects(objects);
    }
};

// The selection manager the canvas sees: six array controllers; setting a selection that
// differs replaces it (selecting the owners first is the document window's business).
class TestSelectionManager : public TQSelectionManaging {
public:
    // Count: the six selections the canvas observes; the keyframe lists come after them.
    enum Which { Tracks, TrackEffects, TrackAttributes, Clips, ClipEffects, ClipAttributes, Count, TrackTimedValues = Count, ClipTimedValues, ControllerCount };
    TestSelectionManager()
    {
        for (auto &controller : myControllers)
            controller = std::make_unique<SelectionController>();
    }
    SelectionController &controller(Which w) { return *myControllers[w]; }
    std::vector<Which> sets; // which selections were set, in order

    Object *tracksArrayController() const override { return c(Tracks); }
    Object *trackEffectsArrayController() const override { return c(TrackEffects); }
    Object *trackAttributesArrayController() const override { return c(TrackAttributes); }
    Object *clipsArrayController() const override { return c(Clips); }
    Object *clipEffectsArrayController() const override { return c(ClipEffects); }
    Object *clipAttributesArrayController() const override { return c(ClipAttributes); }
    ArrayController *trackTimedValuesArrayController() const override { return myControllers[TrackTimedValues].get(); }
    ArrayController *clipTimedValuesArrayController() const override { return myControllers[ClipTimedValues].get(); }

    QVariantList selectedGraphicsTracks() const override { return myControllers[Tracks]->selectedObjects(); }
    QVariantList selectedGraphicClips() const override { return myControllers[Clips]->selectedObjects(); }
    QVariantList selectedGraphicTrackEffects() const override { return myControllers[TrackEffects]->selectedObjects(); }
    QVariantList selectedGraphicClipEffects() const override { return myControllers[ClipEffects]->selectedObjects(); }
    QVariantList selectedGraphicTrackAttributes() const override { return myControllers[TrackAttributes]->selectedObjects(); }
    QVariantList selectedGraphicClipAttributes() const override { return myControllers[ClipAttributes]->selectedObjects(); }

    void setSelectedGraphicsTracks(const QVariantList &v) override { set(Tracks, v); }
    void setSelectedGraphicClips(const QVariantList &v) override { set(Clips, v); }
    void setSelectedGraphicTrackEffects(const QVariantList &v) override { set(TrackEffects, v); }
    void setSelectedGraphicClipEffects(const QVariantList &v) override { set(ClipEffects, v); }
    void setSelectedGraphicTrackAttributes(const QVariantList &v) override { set(TrackAttributes, v); }
    void setSelectedGraphicClipAttributes(const QVariantList &v) override { set(ClipAttributes, v); }

private:
    Object *c(Which w) const { return myControllers[w].get(); }
    void set(Which w, const QVariantList &v)
    {
        sets.push_back(w);
        if (myControllers[w]->selectedObjects() != v)
            myControllers[w]->setSelected(v);
    }
    std::unique_ptr<SelectionController> myControllers[ControllerCount];
};

// Every line logged while it lives.
struct LogWatch {
    LogWatch() { previous = setLogHandler([this](const QString &line) { lines.append(line); }); }
    ~LogWatch() { setLogHandler(previous); }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }
    QStringList lines;
    LogHandler previous;
};

// Counts the will/did pairs of one key of an object.
struct ChangeCounter : KeyValueObserver {
    ChangeCounter(Object &object, const QString &key) : myObject(object), myKey(key) { object.addObserver(this, key, 0); }
    ~ChangeCounter() override { myObject.removeObserver(this, myKey); }
    void observeValueForKeyPath(const QString &, Object *, const KeyValueChange &, void *) override { ++count; }
    int count = 0;

private:
    Object &myObject;
    QString myKey;
};

// A drag's data as a pasteboard writer leaves it.
inline std::unique_ptr<QMimeData> written(const std::function<void(Pasteboard &)> &write)
{
    Pasteboard pasteboard;
    write(pasteboard);
    return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
}

// Clicks the button with that text in the next alert that comes up modal.
inline void answerNextAlertWith(const QString &buttonText)
{
    auto *timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == buttonText)
                button->click();
    });
    timer->start();
}

} // namespace tq::test
