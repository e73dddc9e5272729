#pragma once
// A program's bundle: the folder of resources that ships beside its executable.
// Programs find it from their own executable's path, never from the working directory or PATH:
//   <prefix>/bin/<program>  ->  <prefix>/lib/scenira  (the main bundle)
#include <QString>

namespace tq {

class Bundle {
public:
    // The main bundle of this process. SCENIRA_BUNDLE_DIR overrides the location; only tests set it.
    static const Bundle &main();

    explicit Bundle(QString path, QString identifier);
    // The main bundle of an installed program: <prefix>/bin/<program> -> <prefix>/lib/scenira.
    static QString mainBundlePathOfProgram(const QString &programPath);

    QString bundlePath() const { return myPath; }
    QString bundleIdentifier() const { return myIdentifier; }
    QString resourcePath() const;   // <bundle>/Resources
    QString builtInPlugInsPath() const;   // <bundle>/PlugIns

    // The path of a resource by name and type ("filterDescriptions", "plist"), searched in
    // the resources folder and then in `subdirectory` if given; empty when it does not exist.
    QString pathForResource(const QString &name, const QString &type, const QString &subdirectory = {}) const;

private:
    QString myPath;
    QString myIdentifier;
};

// Sets the identifier the main bundle answers (each program calls this first thing in main()).
void setMainBundleIdentifier(const QString &identifier);
// Sets the main bundle's folder for a program that lies inside another bundle (the exporter
// is its own bundle in the main bundle's resources); call before the first Bundle::main().
void setMainBundlePath(const QString &path);

} // namespace tq
