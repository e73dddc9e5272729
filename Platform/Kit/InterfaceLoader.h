#pragma once
// Interface files: Qt Designer ".ui" files in the bundle's resources, loaded at run time by
// name ("MovieDocument" → Resources/MovieDocument.ui) and translated as they load (see
// InterfaceTranslation.h; Qt's own translation of .ui texts is off). Our own view classes are
// made by class name from a registry, so a .ui file names them as custom widgets.
//
// The loader is Qt's form builder without plug-in paths: QUiLoader would scan and load every
// Qt Designer plug-in on the machine (Qt Quick's among them) before the first window, and no
// interface of ours uses one.
//
// Outlets are the objects a controller needs from its interface, found by objectName in one
// call right after loading; a missing interface file or outlet is an error naming both, at
// load time:
//
//   QWidget *root = loadInterface("canvas", parent, &error);
//   if (!root || !findOutlets(root, "canvas", {outlet("movieCanvas", myCanvas),
//                                              outlet("volumeControl", myVolume)}, &error)) ...
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Error.h"

#include <QtDesigner/QFormBuilder>
#include <functional>
#include <initializer_list>

namespace tq {

class InterfaceLoader : public QFormBuilder {
public:
    using ViewFactory = std::function<QWidget *(QWidget *parent)>;
    // Registering a class name again replaces its factory.
    static void registerViewClass(const QString &className, ViewFactory factory);
    static bool isViewClassRegistered(const QString &className);

    explicit InterfaceLoader(const Bundle &bundle = Bundle::main());

    // Our registered classes by name, else Qt's widgets.
    QWidget *createWidget(const QString &className, QWidget *parent = nullptr, const QString &name = QString()) override;

    // The interface file's path, empty when the bundle has none of that name.
    QString pathForInterface(const QString &name) const;
    // The root widget, translated, with `parent` as its parent; null with `error` set.
    QWidget *loadInterface(const QString &name, QWidget *parent, Error *error);

private:
    Bundle myBundle;
};

// Loads with a loader of the main bundle.
QWidget *loadInterface(const QString &name, QWidget *parent, Error *error = nullptr);

struct Outlet {
    QString name;
    const QMetaObject *type;
    std::function<void(QObject *)> assign;
};

template <typename T>
Outlet outlet(const QString &name, T *&slot)
{
    return Outlet{name, &T::staticMetaObject, [&slot](QObject *o) { slot = static_cast<T *>(o); }};
}

// Finds each outlet below `root` (or `root` itself) by objectName and checks its class. On a
// missing or mistyped outlet nothing is assigned and `error` names the interface and every
// outlet that failed.
[[nodiscard]] bool findOutlets(QObject *root, const QString &interfaceName, std::initializer_list<Outlet> outlets, Error *error = nullptr);

} // namespace tq
