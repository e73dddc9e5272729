/*
 * Checks that interface files load from a bundle into widget trees, that their texts come out
 * translated, and that failures are reported by name. Each test builds its own temporary bundle
 * holding a copied strings table. The loader tests write interface XML into it, load that by name
 * and, where they need typed pointers, collect them from the tree with findOutlets. The last test
 * skips the loader and hands a menu bar built in code straight to translateStrings. Expected
 * values are the German entries of the strings table, so a changed entry there changes the results
 * here.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/InterfaceTranslation.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace tq;

namespace {

// Q_OBJECT gives the class its own meta-object, which lets findChild tell it from a plain QWidget.
// Because the class is declared in a source file, the moc include at the end of that file is
// needed for it to link.
class TestCanvasView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Each widget covers a different place where text can sit: window title, icon text, tool tip,
// placeholder, group title, tab attribute, table column and combo box item. Three buttons probe
// the lookup itself: "Cancel" has an entry, "3 Cancel" merely contains one, and "No entry for
// this" has none.
const char *const kPropertiesInterface = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Properties</class>
 <widget class="QDialog" name="Properties">
  <property name="windowTitle"><string>Movie Properties</string></property>
  <property name="windowIconText"><string>Properties</string></property>
  <layout class="QVBoxLayout" name="layout">
   <item><widget class="QLabel" name="nameLabel"><property name="text"><string>Name</string></property></widget></item>
   <item><widget class="QLineEdit" name="nameField"><property name="placeholderText"><string>Enter a name</string></property></widget></item>
   <item><widget class="QPushButton" name="cancel">
     <property name="text"><string>Cancel</string></property>
     <property name="toolTip"><string>Cancel</string></property></widget></item>
   <item><widget class="QPushButton" name="count"><property name="text"><string>3 Cancel</string></property></widget></item>
   <item><widget class="QPushButton" name="unknown"><property name="text"><string>No entry for this</string></property></widget></item>
   <item><widget class="QGroupBox" name="sizeBox">
     <property name="title"><string>Size</string></property>
     <layout class="QHBoxLayout" name="sizeLayout">
      <item><widget class="QLabel" name="widthLabel"><property name="text"><string>Width</string></property></widget></item>
      <item><widget class="QSpinBox" name="widthField"/></item>
     </layout></widget></item>
   <item><widget class="QTabWidget" name="tabs">
     <widget class="QWidget" name="general"><attribute name="title"><string>General</string></attribute>
      <layout class="QVBoxLayout" name="generalLayout">
       <item><widget class="QTableWidget" name="table"><column><property name="text"><string>Column</string></property></column></widget></item>
      </layout></widget>
     <widget class="QWidget" name="sound"><attribute name="title"><string>Sound</string></attribute>
      <layout class="QVBoxLayout" name="soundLayout">
       <item><widget class="QComboBox" name="volume">
         <item><property name="text"><string>Loud</string></property></item>
         <item><property name="text"><string>Quiet</string></property></item></widget></item>
      </layout></widget></widget></item>
   <item><widget class="TestCanvasView" name="canvas"><property name="toolTip"><string>Show</string></property></widget></item>
  </layout>
 </widget>
 <customwidgets><customwidget><class>TestCanvasView</class><extends>QWidget</extends><header>TestCanvasView.h</header></customwidget></customwidgets>
</ui>
)";

// A bundle of its own: the fixture strings table and the interface files the test writes.
struct InterfaceBundle {
    // Must stay declared before bundle, whose initializer reads dir.path(). Members are destroyed
    // in reverse order, so the directory is removed after the bundle is gone.
    QTemporaryDir dir;
    Bundle bundle{dir.path(), QStringLiteral("org.example.interfaces")};
    InterfaceBundle()
    {
        // QFile::copy does not create directories, so the resource directory has to exist first.
        QDir().mkpath(bundle.resourcePath());
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor. A failed copy is therefore recorded and the test runs on, with its
        // translation checks likely to fail as well.
        EXPECT_TRUE(QFile::copy(QStringLiteral(SCENIRA_BUILD_DIR "/tests/fixtures/KitBundle/Resources/Localizable.qm"), bundle.resourcePath() + "/Localizable.qm"));
    }
    // The name is given without its ".ui" suffix, as loadInterface takes it. A failed ASSERT here
    // leaves this function but not the calling test. The file is closed when f goes out of scope,
    // so its contents are on disk before a loader reads them.
    void write(const QString &name, const QByteArray &contents)
    {
        QFile f(bundle.resourcePath() + "/" + name + ".ui");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
};

} // namespace

TEST(InterfaceLoader, LoadsOurClassesByNameAndTranslatesEachTextOnce)
{
    InterfaceBundle b;
    b.write(QStringLiteral("Properties"), kPropertiesInterface);
    // Registered before loading, so that the loader can make the class that the XML names as a
    // custom widget.
    InterfaceLoader::registerViewClass(QStringLiteral("TestCanvasView"), [](QWidget *parent) { return new TestCanvasView(parent); });
    InterfaceLoader loader(b.bundle);
    Error error;
    // No parent is passed, so the unique_ptr is the tree's owner. The outlet pointers below borrow
    // from it and must not be deleted.
    std::unique_ptr<QWidget> root(loader.loadInterface(QStringLiteral("Properties"), nullptr, &error));
    ASSERT_TRUE(root) << error.localizedDescription().toStdString();

    QDialog *dialog = nullptr;
    QPushButton *cancel = nullptr, *count = nullptr, *unknown = nullptr;
    QLineEdit *nameField = nullptr;
    QGroupBox *sizeBox = nullptr;
    QTabWidget *tabs = nullptr;
    QComboBox *volume = nullptr;
    QTableWidget *table = nullptr;
    TestCanvasView *canvas = nullptr;
    QLabel *widthLabel = nullptr;
    // "Properties" is the root's own object name, so the search has to consider the root as well
    // as its descendants. ASSERT stops the test here, since every check below dereferences one of
    // these pointers.
    ASSERT_TRUE(findOutlets(root.get(), QStringLiteral("Properties"),
                            {outlet(QStringLiteral("Properties"), dialog), outlet(QStringLiteral("cancel"), cancel), outlet(QStringLiteral("count"), count),
                             outlet(QStringLiteral("unknown"), unknown), outlet(QStringLiteral("nameField"), nameField), outlet(QStringLiteral("sizeBox"), sizeBox),
                             outlet(QStringLiteral("tabs"), tabs), outlet(QStringLiteral("volume"), volume), outlet(QStringLiteral("table"), table),
                             outlet(QStringLiteral("canvas"), canvas), outlet(QStringLiteral("widthLabel"), widthLabel)},
                            &error))
        << error.localizedDescription().toStdString();

    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Filmeigenschaften"));
    EXPECT_EQ(dialog->windowIconText(), QStringLiteral("Eigenschaften"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));   // once: "Abbrechen" has an entry too
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Abbrechen"));
    // The whole text is the key: the entry for "Cancel" must not be applied to a part of "3
    // Cancel".
    EXPECT_EQ(count->text(), QStringLiteral("3 Cancel"));
    EXPECT_EQ(unknown->text(), QStringLiteral("No entry for this"));
    EXPECT_EQ(nameField->placeholderText(), QStringLiteral("Namen eingeben"));
    // Guards against the placeholder's translation ending up as the field's contents.
    EXPECT_TRUE(nameField->text().isEmpty());
    EXPECT_EQ(sizeBox->title(), QStringLiteral("Größe"));
    EXPECT_EQ(widthLabel->text(), QStringLiteral("Breite"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Allgemein"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Ton"));
    EXPECT_EQ(volume->itemText(1), QStringLiteral("Leise"));
    // The combo box selects its first item, "Loud", when it is filled. Translating the items must
    // keep that selection and show its new text.
    EXPECT_EQ(volume->currentText(), QStringLiteral("Laut"));
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Spalte"));
    EXPECT_EQ(canvas->toolTip(), QStringLiteral("Zeigen"));
}

// The Qt Designer plug-ins (Qt Quick's among them) cost a tenth of the launch to load; no
// interface of ours uses one, so loading one must map none of them into the process.
TEST(InterfaceLoader, LoadsWithoutLoadingAnyDesignerPlugIn)
{
    InterfaceBundle b;
    b.write(QStringLiteral("Properties"), kPropertiesInterface);
    InterfaceLoader::registerViewClass(QStringLiteral("TestCanvasView"), [](QWidget *parent) { return new TestCanvasView(parent); });
    Error error;
    std::unique_ptr<QWidget> root(InterfaceLoader(b.bundle).loadInterface(QStringLiteral("Properties"), nullptr, &error));
    ASSERT_TRUE(root) << error.localizedDescription().toStdString();
    EXPECT_TRUE(root->findChild<TestCanvasView *>(QStringLiteral("canvas")));

    // On Linux this lists the files mapped into the whole process, so a plug-in still mapped from
    // an earlier test in the same run would be found too.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    for (const QString &path : QCoreApplication::libraryPaths()) {
        // cleanPath drops a trailing slash and one is then added, so a path ending in "/designer/"
        // matches but a neighbour such as "/designer-old/" does not.
        const QString designerPlugIns = QDir::cleanPath(path + QStringLiteral("/designer")) + QLatin1Char('/');
        EXPECT_FALSE(mapped.contains(designerPlugIns)) << "a plug-in of " << designerPlugIns.toStdString() << " was loaded";
    }
}

TEST(InterfaceLoader, AMissingFileOrOutletIsAnErrorNamingBoth)
{
    InterfaceBundle b;
    b.write(QStringLiteral("Properties"), kPropertiesInterface);
    // The XML breaks off inside a tag, so the file is found but cannot be parsed.
    b.write(QStringLiteral("Broken"), "<ui version=\"4.0\"><widget class=");
    InterfaceLoader loader(b.bundle);
    Error error;
    EXPECT_FALSE(loader.loadInterface(QStringLiteral("NoSuchWindow"), nullptr, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("\"NoSuchWindow\""))) << error.localizedDescription().toStdString();
    EXPECT_EQ(error.code(), kFileNotFoundErrorCode);
    // Cleared so that the next checks see what the second load reports, not what the first left
    // behind.
    error = Error();
    EXPECT_FALSE(loader.loadInterface(QStringLiteral("Broken"), nullptr, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("\"Broken\"")));

    std::unique_ptr<QWidget> root(loader.loadInterface(QStringLiteral("Properties"), nullptr, &error));
    ASSERT_TRUE(root);
    QPushButton *cancel = nullptr;
    QLineEdit *notAnEdit = nullptr;
    QWidget *missing = nullptr;
    // One outlet fits, one names a widget of another class and one names no widget. A single error
    // has to report both bad outlets, and the good one must stay unset.
    EXPECT_FALSE(findOutlets(root.get(), QStringLiteral("Properties"),
                             {outlet(QStringLiteral("cancel"), cancel), outlet(QStringLiteral("count"), notAnEdit), outlet(QStringLiteral("movieCanvas"), missing)}, &error));
    const QString text = error.localizedDescription();
    EXPECT_TRUE(text.contains(QStringLiteral("\"Properties\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"movieCanvas\" is missing"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"count\" is a QPushButton, not a QLineEdit"))) << text.toStdString();
    EXPECT_EQ(cancel, nullptr);   // nothing is half-connected
}

TEST(InterfaceTranslation, MenusWithSubmenusAndTheirToolTips)
{
    InterfaceBundle b;
    // The bar owns the menus added to it, and they own their submenus and actions, so the raw
    // pointers below stay valid until the test ends.
    QMenuBar bar;
    QMenu *edit = bar.addMenu(QStringLiteral("Edit"));
    QAction *copy = edit->addAction(QStringLiteral("Copy"));
    edit->addSeparator();
    QAction *paste = edit->addAction(QStringLiteral("&Paste"));
    QMenu *more = edit->addMenu(QStringLiteral("More"));
    QAction *play = more->addAction(QStringLiteral("Play"));
    // An explicit tool tip is looked up under its own key, apart from the action's text.
    play->setToolTip(QStringLiteral("Play the movie"));
    QAction *number = more->addAction(QStringLiteral("2x"));
    translateStrings(&bar, b.bundle);
    EXPECT_EQ(edit->title(), QStringLiteral("Bearbeiten"));
    EXPECT_EQ(copy->text(), QStringLiteral("Kopieren"));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("Kopieren"));   // Qt's own tool tip follows the text
    EXPECT_EQ(paste->text(), QStringLiteral("&Paste"));       // the key is the text as written
    EXPECT_EQ(more->title(), QStringLiteral("Mehr"));
    // A menu's title is the text of its menu action, so both must show the same translation, made
    // once.
    EXPECT_EQ(more->menuAction()->text(), QStringLiteral("Mehr"));
    EXPECT_EQ(play->text(), QStringLiteral("Abspielen"));
    EXPECT_EQ(play->toolTip(), QStringLiteral("Film abspielen"));
    EXPECT_EQ(number->text(), QStringLiteral("2x"));
}

#include "InterfaceTest.moc"
