/*
 * Turns a named form in a bundle into a live widget tree and hands its widgets to the code that
 * asked. loadInterface resolves the path and runs the form builder, which calls back into
 * createWidget for the widgets of the form; class names found in a process-wide table of factories
 * are built there, the others by Qt. The finished tree is then translated, and findOutlets can
 * bind variables to its objects by name. Factories have to be registered before a form that names
 * them is loaded.
 */
#include "Platform/Kit/InterfaceLoader.h"

#include "Platform/Base/Log.h"
#include "Platform/Kit/InterfaceTranslation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QWidget>
#include <vector>

namespace tq {

namespace {

const QString kInterfaceFileType = QStringLiteral("ui");

// The table is made on first use, so a registration that runs during static initialisation in
// another file still finds it constructed. All loaders share it, and it has no lock.
QHash<QString, InterfaceLoader::ViewFactory> &viewClasses()
{
    static QHash<QString, InterfaceLoader::ViewFactory> table;
    return table;
}

Error interfaceError(const QString &description, const QString &path = {})
{
    logMessage(description);
    return Error::withDescription(applicationErrorDomain(), kFileNotFoundErrorCode, description, path);
}

QObject *findNamed(QObject *root, const QString &name)
{
    // findChild searches below an object but does not test the object itself, so the root is
    // compared first.
    if (root->objectName() == name)
        return root;
    return root->findChild<QObject *>(name);
}

} // namespace

void InterfaceLoader::registerViewClass(const QString &className, ViewFactory factory) { viewClasses().insert(className, std::move(factory)); }

bool InterfaceLoader::isViewClassRegistered(const QString &className) { return viewClasses().contains(className); }

InterfaceLoader::InterfaceLoader(const Bundle &bundle) : myBundle(bundle)
{
    // The form builder leaves texts untranslated: our strings tables translate, once, after
    // loading.
    setWorkingDirectory(QDir(myBundle.resourcePath()));
}

QWidget *InterfaceLoader::createWidget(const QString &className, QWidget *parent, const QString &name)
{
    const auto it = viewClasses().constFind(className);
    if (it == viewClasses().constEnd())
        return QFormBuilder::createWidget(className, parent, name);
    QWidget *w = (*it)(parent);
    // The name must be set here, since a factory receives the parent alone: findNamed later looks
    // the object up by it. A factory's null goes back to the form builder unchanged.
    if (w)
        w->setObjectName(name);
    return w;
}

QString InterfaceLoader::pathForInterface(const QString &name) const { return myBundle.pathForResource(name, kInterfaceFileType); }

QWidget *InterfaceLoader::loadInterface(const QString &name, QWidget *parent, Error *error)
{
    const QString path = pathForInterface(name);
    if (path.isEmpty()) {
        if (error)
            *error = interfaceError(QStringLiteral("The interface file \"%1\" cannot be found in %2.").arg(name, myBundle.resourcePath()));
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = interfaceError(QStringLiteral("The interface file \"%1\" cannot be read: %2").arg(name, file.errorString()), path);
        return nullptr;
    }
    QWidget *root = load(&file, parent);
    if (!root) {
        if (error)
            *error = interfaceError(QStringLiteral("The interface file \"%1\" is damaged: %2").arg(name, errorString()), path);
        return nullptr;
    }
    translateStrings(root, myBundle);
    return root;
}

QWidget *loadInterface(const QString &name, QWidget *parent, Error *error)
{
    InterfaceLoader loader;
    return loader.loadInterface(name, parent, error);
}

[[nodiscard]] bool findOutlets(QObject *root, const QString &interfaceName, std::initializer_list<Outlet> outlets, Error *error)
{
    // Matches are collected first and assigned after the loop, so one bad outlet leaves the
    // caller's variables untouched. The stored pointers into the initializer list stay valid
    // because the list outlives this call.
    std::vector<std::pair<const Outlet *, QObject *>> found;
    QStringList problems;
    for (const Outlet &o : outlets) {
        QObject *object = root ? findNamed(root, o.name) : nullptr;
        if (!object)
            problems << QStringLiteral("the outlet \"%1\" is missing").arg(o.name);
        else if (!object->metaObject()->inherits(o.type))
            problems << QStringLiteral("the outlet \"%1\" is a %2, not a %3").arg(o.name, QString::fromLatin1(object->metaObject()->className()), QString::fromLatin1(o.type->className()));
        else
            found.emplace_back(&o, object);
    }
    if (!problems.isEmpty()) {
        if (error)
            *error = interfaceError(QStringLiteral("In the interface file \"%1\", %2.").arg(interfaceName, problems.join(QStringLiteral("; "))));
        return false;
    }
    for (const auto &[o, object] : found)
        o->assign(object);
    return true;
}

} // namespace tq
