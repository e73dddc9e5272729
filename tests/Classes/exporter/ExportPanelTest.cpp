// The exporter's save panel: the components it offers and the file types they force, settings
// fitted to the scene, templates and recent settings kept and read back (hostile ones refused),
// the choice made without a dialog, and the panel with its accessory view driven on a display.
#include "Classes/exporter/TQExportCanvas.h"
#include "Classes/exporter/TQExportSavePanel.h"
#include "Classes/exporter/TQExportTemplates.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/PropertyList.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ExportSettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tq {
namespace {

constexpr FourCharCode kApple = fourCharCode("appl");
constexpr FourCharCode kMPEG4 = fourCharCode("mpg4");
constexpr FourCharCode kQuickTime = fourCharCode("MooV");
// The blank at the end belongs to the code, which needs four characters.
constexpr FourCharCode kPortable = fourCharCode("M4V ");
constexpr int kSceneWidth = 320, kSceneHeight = 180;
// The flag says that the scene has sound; the sound test below passes false in its place.
const TQExportSceneFit kScene{Size(kSceneWidth, kSceneHeight), true};

// A code from the four characters of a table entry.
FourCharCode code(const char *text)
{
    // The first character lands in the top byte, so "mpg4" becomes 0x6D706734. Each character goes
    // through uint8_t first, because a signed char above 0x7F would spread its sign bit over the
    // other bytes. The text must have at least four characters.
    return (FourCharCode(uint8_t(text[0])) << 24) | (FourCharCode(uint8_t(text[1])) << 16) |
           (FourCharCode(uint8_t(text[2])) << 8) | FourCharCode(uint8_t(text[3]));
}

ComponentDescription component(FourCharCode subtype, FourCharCode manufacturer = kApple)
{
    return {kMovieExportComponentType, subtype, manufacturer, 0, 0};
}

// Settings of the MPEG-4 component with a frame size and a sound switch of the given width.
AtomContainer settingsWith(int width, int height, int soundSwitchWidth = 4)
{
    // Starts from the registered component's own defaults, so that only the values set here differ
    // from settings the component accepts. The component must be registered, as front() is taken
    // without a check.
    ExportSettings s = ExportComponentRegistry::find(component(kMPEG4)).front().defaults;
    s.width = width;
    s.height = height;
    // The number of bytes the sound switch takes in the container; the tests use 1, 2 and 4.
    s.soundEnabledWidth = soundSwitchWidth;
    return s.toAtomContainer();
}

ExportTemplate mpeg4Template(const QString &name, int width, int height, bool isDefault = false)
{
    return {name, component(kMPEG4), settingsWith(width, height).toBytes(), isDefault};
}

// Every line the exporter logs while the watch lasts.
class LogWatch {
public:
    // The handler keeps a pointer to this object, so a watch must stay where it was made. Lines
    // logged before it exists are not seen, which is why tests create it just before the step they
    // check.
    LogWatch() { myPrevious = setLogHandler([this](const QString &line) { myLines << line; }); }
    // Runs before the list of lines is destroyed, so no line can reach a list that is gone.
    // Watches must end in the reverse order of their start for the right handler to come back.
    ~LogWatch() { setLogHandler(myPrevious); }
    bool contains(const QString &text) const
    {
        return std::any_of(myLines.begin(), myLines.end(), [&](const QString &l) { return l.contains(text); });
    }

private:
    QStringList myLines;
    LogHandler myPrevious;
};

// Template folders and defaults of the test's own.
struct TemplateFixture {
    // Must stay the first member: the paths and the defaults below are built from it in order of
    // declaration, and the folder is removed only after the defaults have been destroyed.
    QTemporaryDir root;
    QString shipped = root.filePath(QStringLiteral("shipped"));
    QString user = root.filePath(QStringLiteral("user/org.scenira.Scenira"));
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(QStringLiteral("org.scenira.Reelbinder"), root.filePath(QStringLiteral("config")));

    // Only the shipped folder is created. The user's folder does not exist at first, so saving a
    // template has to create it.
    TemplateFixture() { QDir().mkpath(shipped); }
    // The user's folder is both the last one searched and the one written to, so saved templates
    // are listed after shipped ones.
    TQExportTemplateFolders folders() const { return {{shipped, user}, user}; }
    // Each call makes a new object over the same folders and defaults. A second panel in one test
    // therefore finds what the first one remembered.
    std::unique_ptr<TQExportTemplates> templates() const { return std::make_unique<TQExportTemplates>(folders(), *defaults); }
    void ship(const QString &fileName, const ExportTemplate &t) const
    {
        // An assertion in a helper leaves only the helper; the test itself goes on.
        ASSERT_TRUE(t.writeFile(QDir(shipped).filePath(fileName)));
    }
    // Writes the bytes as they are, for files that ExportTemplate::writeFile would not produce.
    void shipBytes(const QString &fileName, const QByteArray &bytes) const
    {
        QFile file(QDir(shipped).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

QStringList names(const std::vector<ExportTemplate> &templates)
{
    QStringList list;
    for (const ExportTemplate &t : templates)
        list << t.name;
    return list;
}

// Components and file types ---------------------------------------------------------------------

TEST(ExportComponentList, OffersTheTenKindsSortedByTitleAndNoOthers)
{
    // Components the exporter must never offer: a maker of hint or VR exporters, a missing one,
    // one that cannot export from procedures, a kind it does not support.
    const struct { const char *subtype; const char *manufacturer; uint32_t flags; } refused[] = {
        {"mpg4", "hint", kComponentCanExportFromProcedures},
        {"MooV", "vrob", kComponentCanExportFromProcedures},
        {"mpg4", "xmis", kComponentCanExportFromProcedures | kComponentIsMissing},
        {"mpg4", "xnop", 0},
        {"AVI ", "appl", kComponentCanExportFromProcedures},
    };
    for (const auto &r : refused) {
        // Copies a component that is offered and changes only its description and name, so a
        // refusal can only come from those.
        ExportComponentInfo info = ExportComponentRegistry::components().front();
        info.description = {kMovieExportComponentType, code(r.subtype),
                            code(r.manufacturer), r.flags, 0};
        info.name = QStringLiteral("Refused %1 %2").arg(r.subtype, r.manufacturer);
        EXPECT_FALSE(isOfferedExportComponent(info)) << info.name.toStdString();
        // The refused components go into the registry as well, so the list below has something to
        // filter out. Nothing here removes them, and tests that run later in the same process
        // still find them registered.
        ExportComponentRegistry::registerComponent(info);
    }

    const std::vector<TQExportComponentItem> items = exportComponentItems();
    // Must hold before the rest: the exact count would also reveal a refused component that
    // slipped into the list under another title.
    ASSERT_EQ(items.size(), 10u);
    QStringList titles;
    for (const auto &item : items) {
        titles << item.title;
        EXPECT_FALSE(item.information.isEmpty());
        EXPECT_TRUE(ExportComponentRegistry::open(item.description)) << item.title.toStdString();
    }
    QStringList sorted = titles;
    // QString::compare without a locale orders by character code, upper case before lower case, so
    // the expected order does not depend on the user's language.
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    EXPECT_EQ(titles, sorted);
    EXPECT_FALSE(titles.join(' ').contains(QStringLiteral("Refused")));
}

TEST(ExportComponentList, EachKindForcesItsFileTypes)
{
    // The order matters: the first type is the one appended to a name that has none of them, the
    // others are accepted when typed.
    const QStringList mp4{"mp4", "m4v", "m4a"};
    const struct { const char *subtype; QStringList types; } cases[] = {
        {"MooV", {"mov"}}, {"M4V ", {"m4v"}}, {"M4VH", {"m4v"}}, {"TrbA", {"m4v"}}, {"TrbI", {"m4v"}},
        {"mpg4", mp4}, {"M4VP", mp4}, {"iphE", mp4}, {"TrbP", mp4}, {"Turb", mp4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(exportFileTypes(code(c.subtype)), c.types) << c.subtype;

    // A name is kept when its suffix is one of the component's types, in either case, so
    // "movie.MOV" stays. Otherwise the first type is appended and the typed suffix is not
    // replaced: "movie.mp4" for QuickTime becomes "movie.mp4.mov".
    const struct { const char *typed; FourCharCode subtype; const char *written; } names[] = {
        {"/m/movie", kQuickTime, "/m/movie.mov"},
        {"/m/movie.MOV", kQuickTime, "/m/movie.MOV"},
        {"/m/movie.mp4", kQuickTime, "/m/movie.mp4.mov"},
        {"/m/movie.m4a", kMPEG4, "/m/movie.m4a"},
        {"/m/movie.avi", kMPEG4, "/m/movie.avi.mp4"},
        {"/m/movie.mp4", kPortable, "/m/movie.mp4.m4v"},
    };
    for (const auto &n : names)
        EXPECT_EQ(exportDestinationWithFileType(QUrl::fromLocalFile(n.typed), exportFileTypes(n.subtype)).toLocalFile(),
                  QString::fromUtf8(n.written));
}

// Settings fitted to the scene -------------------------------------------------------------------

TEST(ExportSettingsFit, OutputSizeNeverExceedsTheSceneAndSoundFollowsIt)
{
    // Each side is limited by itself and the proportions are not restored: 321 × 90 becomes 320 ×
    // 90, not a smaller height to match.
    const struct { int width, height; int expectedWidth, expectedHeight; } sizes[] = {
        {1920, 1080, kSceneWidth, kSceneHeight},   // cut back to the scene
        {0, 0, kSceneWidth, kSceneHeight},         // unset: the scene's
        {160, 90, 160, 90},                        // smaller: kept
        {kSceneWidth + 1, 90, kSceneWidth, 90},    // each side on its own
    };
    for (const auto &c : sizes) {
        // A component is opened anew for each case, so the settings of the case before cannot hide
        // a missing change.
        auto exporter = ExportComponentRegistry::open(component(kMPEG4));
        const AtomContainer given = settingsWith(c.width, c.height);
        ASSERT_EQ(fitExportSettingsToScene(*exporter, &given, kScene), 0);
        EXPECT_EQ(exporter->settings().width, c.expectedWidth) << c.width;
        EXPECT_EQ(exporter->settings().height, c.expectedHeight) << c.height;
        EXPECT_TRUE(exporter->settings().soundEnabled);
    }
    // A scene without sound: the switch goes off in the width the settings use.
    for (int width : {1, 2, 4}) {
        auto exporter = ExportComponentRegistry::open(component(kMPEG4));
        const AtomContainer given = settingsWith(0, 0, width);
        ASSERT_EQ(fitExportSettingsToScene(*exporter, &given, {kScene.size, false}), 0);
        const AtomContainer fitted = exporter->settingsAsAtomContainer();
        EXPECT_FALSE(isSoundEnabledInExportContainer(fitted)) << width;
        // The switch must still take as many bytes as it did in the given settings. Writing it
        // back in one fixed width would turn it off correctly and still fail here.
        EXPECT_EQ(fitted.data(fitted.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1))->size(), width);
    }
}

// An error does not stop the fitting. The caller learns that the given settings were refused and
// is left with a component that can be used at the scene's size.
TEST(ExportSettingsFit, SettingsTheComponentRefusesAreAnErrorAndTheComponentStillFits)
{
    auto exporter = ExportComponentRegistry::open(component(kMPEG4));
    AtomContainer wrong = settingsWith(1920, 1080);
    // Three bytes are none of the widths a switch may have. The container stores them without
    // complaint, so the refusal has to come from the component when it reads the settings.
    EXPECT_EQ(wrong.setData(wrong.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1), QByteArray(3, 1)), 0);
    Error error;
    EXPECT_EQ(fitExportSettingsToScene(*exporter, &wrong, kScene, &error), ResultCode::ParameterError);
    EXPECT_FALSE(error.isNull());
    // The width is the scene's 320 and not the refused 1920.
    EXPECT_EQ(exporter->settings().width, kSceneWidth);
}

// Choices without a dialog -----------------------------------------------------------------------

TEST(ExportChoice, MadeFromATemplateAsThePanelMakesIt)
{
    // Has no suffix on purpose, so that the file type in the result shows which component was
    // chosen.
    const QUrl destination = QUrl::fromLocalFile(QStringLiteral("/movies/out"));
    Error error;
    const auto choice = makeExportChoice(mpeg4Template(QStringLiteral("Large"), 1920, 1080), destination, kScene, &error);
    ASSERT_TRUE(choice) << error.localizedDescription().toStdString();
    EXPECT_EQ(choice->component.subtype, kMPEG4);
    EXPECT_EQ(choice->component.manufacturer, kApple);
    EXPECT_EQ(choice->destination.toLocalFile(), QStringLiteral("/movies/out.mp4"));
    // The choice carries its settings as a container, which is read back here over plain defaults
    // to reach the single values.
    const auto settings = ExportSettings::fromAtomContainer(choice->settings, ExportSettings(), &error);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->width, kSceneWidth);
    EXPECT_EQ(settings->height, kSceneHeight);

    // Without settings: the component's own, fitted the same way.
    const auto own = makeExportChoice(component(kQuickTime), std::nullopt, destination, kScene, &error);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->destination.toLocalFile(), QStringLiteral("/movies/out.mov"));
    EXPECT_EQ(ExportSettings::fromAtomContainer(own->settings, ExportSettings(), &error)->width, kSceneWidth);
}

TEST(ExportChoice, RefusesWhatCannotBeExportedWithAClearError)
{
    // Valid in itself, so that in the cases using it the refusal comes from the component, the
    // settings or the scene.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/movies/out.mp4"));
    ExportSettings proRes = ExportComponentRegistry::find(component(kQuickTime)).front().defaults;
    proRes.videoCodec = kCodecProRes;   // MPEG-4 files do not take it
    // "AVI " of appl and "mpg4" of hint are registered when the component list test has run in the
    // same process, and unknown when this test runs alone. They must be refused both ways, by the
    // filter or by the search.
    const struct { const char *what; ComponentDescription component; std::optional<QByteArray> settings; QUrl destination; TQExportSceneFit scene; } cases[] = {
        {"not a local file", component(kMPEG4), std::nullopt, QUrl(QStringLiteral("http://example.invalid/out.mp4")), kScene},
        {"no such component", component(fourCharCode("AVI ")), std::nullopt, file, kScene},
        {"a refused maker", component(kMPEG4, fourCharCode("hint")), std::nullopt, file, kScene},
        {"damaged settings", component(kMPEG4), QByteArray("not atoms"), file, kScene},
        {"settings of another kind", component(kMPEG4), proRes.toAtomContainer().toBytes(), file, kScene},
        {"a scene without size", component(kMPEG4), std::nullopt, file, {Size(0, 0), true}},
        {"a scene of no finite size", component(kMPEG4), std::nullopt, file, {Size(std::nan(""), 100), true}},
    };
    for (const auto &c : cases) {
        Error error;
        EXPECT_FALSE(makeExportChoice(c.component, c.settings, c.destination, c.scene, &error)) << c.what;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << c.what;
    }
}

// Templates and recent settings ------------------------------------------------------------------

TEST(ExportTemplates, FilesOfTheComponentThenRecentSettingsLast)
{
    TemplateFixture f;
    // The files are written in the order b, a, while "First" is expected before "Second". The list
    // must therefore follow the file names and not the time of writing.
    f.ship(QStringLiteral("b.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Second"), 160, 90));
    f.ship(QStringLiteral("a.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("First"), 160, 90));
    // Carries no settings at all and is still a valid template, as the QuickTime list below shows.
    f.ship(QStringLiteral("movie.feldmoorExportTemplate"), {QStringLiteral("For movies"), component(kQuickTime), {}, false});
    auto templates = f.templates();
    ExportTemplate saved = mpeg4Template(QStringLiteral("Mine"), 160, 90);
    Error error;
    ASSERT_TRUE(templates->saveUserTemplate(saved, &error)) << error.localizedDescription().toStdString();
    // The stored template is returned, so that its bytes can be compared with what a second reader
    // finds.
    const ExportTemplate recent = templates->setRecentSettings(component(kMPEG4), settingsWith(160, 90).toBytes());

    // Shipped files come first by file name, then the user's folder, which is searched after them,
    // and the recent settings at the very end. QuickTime has no recent settings and so lists only
    // its file.
    EXPECT_EQ(names(templates->validTemplates(component(kMPEG4))),
              (QStringList{"First", "Second", "Mine", kRecentSettingsTemplateName}));
    EXPECT_EQ(names(templates->validTemplates(component(kQuickTime))), QStringList{"For movies"});

    // Read back in full, and through a fresh reading of the stored defaults.
    const ExportTemplate mine = templates->validTemplates(component(kMPEG4)).at(2);
    EXPECT_EQ(mine.atomContainerData, saved.atomContainerData);
    EXPECT_EQ(mine.description, saved.description);
    // The next reader is a second object over the same folder, so the values must have reached the
    // disk before it is made.
    ASSERT_TRUE(f.defaults->synchronize());
    UserDefaults reread(QStringLiteral("org.scenira.Reelbinder"), f.root.filePath(QStringLiteral("config")));
    TQExportTemplates again(f.folders(), reread);
    const auto stored = again.recentSettings(component(kMPEG4));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->atomContainerData, recent.atomContainerData);
    // The key joins manufacturer and subtype, which gives each component recent settings of its
    // own.
    EXPECT_TRUE(reread.objectForKey(QStringLiteral("LastExportSettings-appl-mpg4")).isValid());

    again.setLastTemplateTitle(QStringLiteral("MPEG-4"), QStringLiteral("Mine"));
    // The spelling of this key is part of the stored format. Changing it in the code would lose
    // the titles users already have stored.
    EXPECT_EQ(reread.stringForKey(QStringLiteral("LastTempate-MPEG-4")), QStringLiteral("Mine"));
    EXPECT_EQ(again.lastTemplateTitle(QStringLiteral("MPEG-4")), QStringLiteral("Mine"));
}

// One bad file must not cost the user the good ones: reading continues, and each file left out is
// named in the log with its path.
TEST(ExportTemplates, FilesAndDefaultsThatAreNotOursAreLoggedAndLeftOut)
{
    TemplateFixture f;
    f.ship(QStringLiteral("good.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Good"), 160, 90));
    QVariantMap shortDescription = mpeg4Template(QStringLiteral("x"), 1, 1).toPropertyList();
    // One byte short of a description, whose five fields take four bytes each.
    shortDescription[QStringLiteral("componentDescriptionData")] = QByteArray(19, 0);
    QVariantMap damagedSettings = mpeg4Template(QStringLiteral("x"), 1, 1).toPropertyList();
    // The length is given because the data begins with zero bytes, where a plain C string would
    // end.
    damagedSettings[QStringLiteral("atomContainerData")] = QByteArray("\x00\x00\x00\x10junk", 8);
    QVariantMap numberName = mpeg4Template(QStringLiteral("x"), 1, 1).toPropertyList();
    numberName[QStringLiteral("name")] = 7;
    const struct { const char *file; QByteArray bytes; } hostile[] = {
        {"text.feldmoorExportTemplate", "just some text"},
        {"array.feldmoorExportTemplate", dataFromPropertyList(QVariantList{1, 2})},
        {"short.feldmoorExportTemplate", dataFromPropertyList(shortDescription)},
        {"damaged.feldmoorExportTemplate", dataFromPropertyList(damagedSettings)},
        {"number.feldmoorExportTemplate", dataFromPropertyList(numberName)},
        {"entity.feldmoorExportTemplate", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict/></plist>"},
    };
    for (const auto &h : hostile)
        f.shipBytes(QString::fromUtf8(h.file), h.bytes);
    // Neither a pipe nor a folder named like a template is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(f.shipped).filePath(QStringLiteral("pipe.feldmoorExportTemplate"))).constData(), 0600), 0);
    // A filter by name alone would let both the folder and the pipe through. Opening the pipe for
    // reading would block, as nobody writes to it, so a mistake there shows as a test that hangs.
    ASSERT_TRUE(QDir(f.shipped).mkdir(QStringLiteral("folder.feldmoorExportTemplate")));
    // Recent settings that are not a template, or belong to another component.
    f.defaults->setObjectForKey(QStringLiteral("a text"), lastExportSettingsKey(component(kMPEG4)));
    // A sound template stored under the wrong key: its description says MPEG-4 while the key
    // belongs to QuickTime. It must not be listed for either component, as the two lists below
    // check.
    f.defaults->setObjectForKey(mpeg4Template(QStringLiteral("Other"), 1, 1).toPropertyList(), lastExportSettingsKey(component(kQuickTime)));

    // Installed before the templates object is made, so that lines are caught whether it reads on
    // creation or on request.
    LogWatch log;
    auto templates = f.templates();
    EXPECT_EQ(names(templates->validTemplates(component(kMPEG4))), QStringList{"Good"});
    EXPECT_TRUE(templates->validTemplates(component(kQuickTime)).empty());
    for (const auto &h : hostile)
        EXPECT_TRUE(log.contains(QStringLiteral("Could not read ") + QDir(f.shipped).filePath(QString::fromUtf8(h.file)))) << h.file;
    EXPECT_TRUE(log.contains(QStringLiteral("LastExportSettings-appl-mpg4")));
}

TEST(ExportTemplates, ANameBecomesOneSafeFileName)
{
    // 300 characters make 600 bytes, so a limit counted in characters would give a different
    // result from one counted in bytes.
    const QString longName(300, QChar(0xe9));   // two bytes each in UTF-8
    // Separators and control characters become underscores, runs of dots shrink to one, and dots,
    // blanks and separators at the start vanish: "../../etc/passwd" ends as "etc_passwd". Names
    // made only of such characters come out empty, and the caller has to supply a name.
    const struct { QString name; QString file; } cases[] = {
        {"Web Video", "Web Video"},
        {"Small/Large", "Small_Large"},
        {"../../etc/passwd", "etc_passwd"},
        {"/absolute/path", "absolute_path"},
        {"back\\slash", "back_slash"},
        {".hidden", "hidden"},
        {"...", ""},
        {"a..b", "a.b"},
        {"  spaced  ", "spaced"},
        {QStringLiteral("tab\there"), "tab_here"},
        {"/", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeTemplateFileName(c.name), c.file) << c.name.toStdString();
    const QString cut = safeTemplateFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), kMaxTemplateFileNameBytes);
    // The cut falls between characters. Half a two-byte character at the end would not be valid
    // UTF-8.
    EXPECT_EQ(cut, QString(kMaxTemplateFileNameBytes / 2, QChar(0xe9)));

    // Saved, a hostile name stays one file in the user's folder; an empty one is "Saved settings".
    TemplateFixture f;
    auto templates = f.templates();
    // The two names cover both ways out: one that still leaves a usable file name, and one that
    // leaves nothing.
    for (const auto &[name, file] : {std::pair{QStringLiteral("../../escape"), QStringLiteral("escape")},
                                     std::pair{QStringLiteral(".."), QStringLiteral("Saved settings")}}) {
        const auto path = templates->saveUserTemplate(mpeg4Template(name, 1, 1));
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, QDir(f.user).filePath(file + QStringLiteral(".feldmoorExportTemplate")));
        // Only the file name is changed. The template keeps the name as typed, and that is what
        // the user sees in the list.
        EXPECT_EQ(ExportTemplate::readFile(*path)->name, name);
    }
    // The user's folder lies two levels below the root, so this is where "../../escape" would have
    // landed if taken as a path.
    EXPECT_FALSE(QFile::exists(f.root.filePath(QStringLiteral("escape.feldmoorExportTemplate"))));
}

TEST(ExportTemplates, FoldersAreTheExportersResourcesThenTheDataFoldersWithTheUsersFirst)
{
    QTemporaryDir system;
    // The environment belongs to the whole process, so the old value is kept and put back right
    // after the folders are read, before any expectation can fail.
    const QByteArray before = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system.filePath(QStringLiteral("a")) + ':' + system.filePath(QStringLiteral("b"))));
    const TQExportTemplateFolders folders = TQExportTemplateFolders::standard();
    qputenv("XDG_DATA_DIRS", before);
    // The test needs XDG_DATA_HOME to be set by whoever runs it. It has no fallback of its own,
    // and an unset variable would make the expected path start at the root.
    const QString user = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/org.scenira.Scenira");
    EXPECT_EQ(folders.searchFolders,
              (QStringList{Bundle::main().resourcePath(), user, system.filePath(QStringLiteral("a/org.scenira.Scenira")),
                           system.filePath(QStringLiteral("b/org.scenira.Scenira"))}));
    EXPECT_EQ(folders.userFolder, user);
}

// Checks the templates as the build lays them out, so the resources must have been built first.
// Besides being readable, each one has to produce a complete choice for a scene smaller than most
// videos.
TEST(ExportTemplates, TheShippedTemplatesAreSoundAndOneIsEachComponentsDefault)
{
    const QString shipped = QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/Reelbinder/Resources");
    const QStringList files = QDir(shipped).entryList({QStringLiteral("*.feldmoorExportTemplate")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    QMap<FourCharCode, int> defaults;
    for (const QString &file : files) {
        Error error;
        const auto t = ExportTemplate::readFile(QDir(shipped).filePath(file), &error);
        ASSERT_TRUE(t) << file.toStdString() << ": " << error.localizedDescription().toStdString();
        EXPECT_TRUE(makeExportChoice(*t, QUrl::fromLocalFile(QStringLiteral("/movies/out")), kScene, &error))
            << file.toStdString() << ": " << error.localizedDescription().toStdString();
        // Adding 0 is not idle: it creates the entry, so a component whose templates include no
        // default is counted as 0 and fails below. Two defaults would give 2 and fail too.
        defaults[t->description.subtype] += t->isDefault ? 1 : 0;
    }
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_EQ(it.value(), 1) << fourCharCodeString(it.key()).toStdString();
}

// The panel on a display --------------------------------------------------------------------------

// A document whose scene has a size and a red background, its export canvas in a window that is
// never shown, a progress window for the sheet, and a panel with the fixture's templates.
class ExportPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A scene exists only once the document has its type, so this comes before the scene's
        // values are set.
        ASSERT_TRUE(document.initWithType(kSceniraMovieDocumentType));
        document.scene()->setWidth(kSceneWidth);
        document.scene()->setHeight(kSceneHeight);
        document.scene()->setDuration(2);
        document.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1)));
        canvasWindow.setAttribute(Qt::WA_DontShowOnScreen);
        canvas = new TQExportCanvas(Rect(0, 0, kSceneWidth, kSceneHeight), &canvasWindow);
        // The canvas gets its scene and document path before setup. The path's file name is also
        // what the panel later proposes as the movie's name.
        canvas->setScene(document.scene());
        canvas->setDocumentPath(movies.filePath(QStringLiteral("My Movie.scenira")));
        canvas->setup();
        progressWindow.resize(300, 120);
        progressWindow.show();
        // The sheet is attached to this window, so the window must be on the display before a
        // panel begins.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&progressWindow));
        QDir().mkpath(movies.path());
    }

    void TearDown() override
    {
        // The panel goes first because it was given the canvas. The pointer is null if the panel
        // has already deleted itself, and deleting null does nothing. After that the canvas lets
        // go of the scene while the document still exists.
        delete panel;
        canvas->setScene(nullptr);
    }

    // In the test's folder, or in the one the panel chooses itself.
    void beginPanel(bool inMoviesFolder = true)
    {
        panel = new TQExportSavePanel(canvas, templates.templates(), &progressWindow);
        panel->setChoiceHandler([this](const TQExportChoice &c) { choice = c; });
        // The folder is set only after this call. Without that step the panel keeps the folder it
        // picked, which the test of the last folder relies on.
        panel->begin();
        if (inMoviesFolder)
            panel->panel()->setDirectory(movies.path());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->panel()));
    }

    // Picks an item of a pop-up as the user does, with the keyboard.
    static void choose(QComboBox *popup, const QString &title)
    {
        const int index = popup->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        popup->setFocus();
        // Each key press moves by one entry, so the entries in between are selected on the way,
        // and the panel may react to them too. The loop ends only because each press brings the
        // index closer to the wanted one.
        while (popup->currentIndex() != index)
            QTest::keyClick(popup, popup->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }

    // Runs `answer` on the next modal dialog of type T once it is up.
    template <class T>
    static void whenModal(std::function<void(T &)> answer)
    {
        // Must be called before the click that opens the dialog: the click returns only when the
        // dialog has closed. The timer fires in the dialog's own event loop, when it is already
        // the active modal widget. The answer is copied into the timer, since this function has
        // returned by then.
        QTimer::singleShot(0, [answer] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            answer(*dialog);
        });
    }

    // Declared before the canvas window and therefore destroyed after it, so the scene outlives
    // the canvas that draws it.
    TQBasicMovieDocument document;
    QWidget canvasWindow;
    TQExportCanvas *canvas = nullptr;
    QWidget progressWindow;
    TemplateFixture templates;
    QTemporaryDir movies;
    // Becomes null by itself when the panel is deleted, which lets tests check that it is gone and
    // start another.
    QPointer<TQExportSavePanel> panel;
    // Stays empty unless the panel hands on a choice, so an empty value after the end means that
    // none was made.
    std::optional<TQExportChoice> choice;
};

TEST_F(ExportPanelTest, ASheetWithTheAccessoryViewAndTheDefaultComponent)
{
    beginPanel();
    QFileDialog *dialog = panel->panel();
    EXPECT_EQ(dialog->parentWidget(), &progressWindow);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    QWidget *accessory = panel->accessoryView();
    ASSERT_TRUE(accessory && accessory->isVisible());
    EXPECT_TRUE(dialog->isAncestorOf(accessory));
    // The width is the pop-ups' 300 plus the button's 130. The height is the 32 above the lower
    // pop-up plus its 26.
    EXPECT_EQ(accessory->size(), QSize(430, 58));
    // Frames with the origin at the lower left.
    EXPECT_EQ(panel->componentsPopup()->geometry(), QRect(0, 2, 300, 26));
    // Qt measures from the top, so the numbers here are already turned over: 32 + 26 = 58 puts
    // this pop-up on the lower edge, and the components' pop-up at 2 has its lower edge 30 above
    // it.
    EXPECT_EQ(panel->templatesPopup()->geometry(), QRect(0, 32, 300, 26));
    EXPECT_EQ(panel->settingsButton()->geometry(), QRect(300, 0, 130, 32));
    EXPECT_EQ(panel->settingsButton()->text(), QStringLiteral("Settings..."));

    // Ten even when refused components are registered, since the pop-up shows only the offered
    // kinds.
    EXPECT_EQ(panel->componentsPopup()->count(), 10);
    EXPECT_EQ(panel->componentsPopup()->currentText(), QStringLiteral("MPEG-4"));
    EXPECT_FALSE(panel->componentsPopup()->itemData(panel->componentsPopup()->currentIndex(), Qt::ToolTipRole).toString().isEmpty());
    ASSERT_TRUE(panel->exportComponent());
    EXPECT_TRUE(panel->exportComponent()->highResolutionAudio());
    // The component's defaults are fitted to the scene as soon as it is selected, before any
    // template or dialog is involved.
    EXPECT_EQ(panel->exportComponent()->settings().width, kSceneWidth);
    EXPECT_EQ(panel->allowedFileTypes(), (QStringList{"mp4", "m4v", "m4a"}));
    EXPECT_TRUE(panel->settingsButton()->isEnabled());
    EXPECT_FALSE(panel->templatesPopup()->isEnabled());   // no templates yet

    // The progress window's Stop cannot be reached while the sheet is up.
    EXPECT_TRUE(progressWindow.testAttribute(Qt::WA_WState_Visible));
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);

    choose(panel->componentsPopup(), QStringLiteral("QuickTime Movie"));
    EXPECT_EQ(panel->componentDescription().subtype, kQuickTime);
    EXPECT_EQ(panel->exportComponent()->description().subtype, kQuickTime);
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{"mov"});
    // Given without a dot, and changed together with the allowed types. An old suffix left here
    // would give a plain typed name the wrong type.
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("mov"));

    choose(panel->componentsPopup(), QStringLiteral("Movie to Portable Player"));
    EXPECT_FALSE(panel->settingsButton()->isEnabled());   // no settings dialog
    EXPECT_EQ(panel->allowedFileTypes(), QStringList{"m4v"});
}

// The panel proposes the document's name with the movie's file type, and follows the
// component's file type until the user types a name of their own.
TEST_F(ExportPanelTest, ProposesTheDocumentsNameWithTheMoviesFileType)
{
    beginPanel();
    // The field is found by the object name that Qt's own file dialog gives it. A native dialog
    // has no such child, which is one reason the panel must not use one.
    auto *name = panel->panel()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("My Movie.mp4"));
    choose(panel->componentsPopup(), QStringLiteral("QuickTime Movie"));
    EXPECT_EQ(name->text(), QStringLiteral("My Movie.mov"));
    name->setFocus();
    // Typing replaces the selection, so the field holds only the user's text. From here on the
    // panel must leave it alone, even without a suffix.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Trailer"));
    choose(panel->componentsPopup(), QStringLiteral("MPEG-4"));
    EXPECT_EQ(name->text(), QStringLiteral("Trailer"));
}

TEST_F(ExportPanelTest, TemplatesChosenAreAppliedAndRemembered)
{
    // The digits in the file names fix the order, which decides between two templates marked as
    // default: "Quarter" comes after "Half" and wins.
    templates.ship(QStringLiteral("1.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Half"), 160, 90, true));
    templates.ship(QStringLiteral("2.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Quarter"), 80, 45, true));
    templates.ship(QStringLiteral("3.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Huge"), 4000, 3000));
    beginPanel();
    QComboBox *popup = panel->templatesPopup();
    EXPECT_EQ(popup->count(), 3);
    EXPECT_TRUE(popup->isEnabled());
    // Two marked as default: the later one, applied.
    EXPECT_EQ(popup->currentText(), QStringLiteral("Quarter"));
    EXPECT_EQ(panel->exportComponent()->settings().width, 80);

    choose(popup, QStringLiteral("Huge"));
    EXPECT_EQ(panel->exportComponent()->settings().width, kSceneWidth);   // cut back to the scene
    EXPECT_EQ(panel->exportComponent()->settings().height, kSceneHeight);
    // The title is stored under the component's title, at the moment of picking and not only when
    // the panel is accepted.
    EXPECT_EQ(templates.defaults->stringForKey(QStringLiteral("LastTempate-MPEG-4")), QStringLiteral("Huge"));

    // The next panel selects the remembered title; one that no longer exists falls back.
    delete panel;
    beginPanel();
    EXPECT_EQ(panel->templatesPopup()->currentText(), QStringLiteral("Huge"));
    delete panel;
    // A stored title can outlive its template. The panel then goes back to the default, again the
    // later of the two.
    templates.defaults->setObjectForKey(QStringLiteral("Gone"), QStringLiteral("LastTempate-MPEG-4"));
    beginPanel();
    EXPECT_EQ(panel->templatesPopup()->currentText(), QStringLiteral("Quarter"));
}

// Goes through the settings dialog twice, once confirmed and once cancelled, and compares the
// component, the pop-up and the stored recent settings with what was entered.
TEST_F(ExportPanelTest, SettingsDialogShowsTheStillAndKeepsRecentSettings)
{
    beginPanel();
    bool shown = false;
    whenModal<ExportSettingsDialog>([&](ExportSettingsDialog &dialog) {
        shown = true;
        const QImage still = dialog.still().convertToFormat(QImage::Format_RGBA8888);
        EXPECT_EQ(still.size(), QSize(kSceneWidth, kSceneHeight));
        // The middle of the picture is well away from any edge. The limits of 240 and 15 leave
        // room for small colour differences from rendering and conversion.
        const QColor middle = still.pixelColor(kSceneWidth / 2, kSceneHeight / 2);
        EXPECT_GT(middle.red(), 240);
        EXPECT_LT(middle.green(), 15);
        EXPECT_TRUE(dialog.findChild<QWidget *>(QStringLiteral("still"))->isVisible());
        auto *width = dialog.findChild<QSpinBox *>(QStringLiteral("width"));
        auto *height = dialog.findChild<QSpinBox *>(QStringLiteral("height"));
        // Both values lie below the scene's 320 × 180, so fitting leaves them alone and 200 can be
        // recognised afterwards.
        width->setValue(200);
        height->setValue(100);
        dialog.accept();
    });
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    // Fails when no dialog came up. The expectations inside the answer would not have run then and
    // could not report anything.
    ASSERT_TRUE(shown);
    EXPECT_EQ(panel->exportComponent()->settings().width, 200);
    EXPECT_EQ(panel->templatesPopup()->currentText(), QStringLiteral("Recent Settings"));
    const auto recent = panel->templates().recentSettings(component(kMPEG4));
    ASSERT_TRUE(recent);
    EXPECT_EQ(ExportSettings::fromAtomContainer(*AtomContainer::fromBytes(recent->atomContainerData), ExportSettings(), nullptr)->width, 200);

    // Cancelled: nothing changes.
    whenModal<ExportSettingsDialog>([](ExportSettingsDialog &dialog) {
        // The value is changed before the dialog is dismissed, so that a dialog writing through to
        // the component would be noticed.
        dialog.findChild<QSpinBox *>(QStringLiteral("width"))->setValue(10);
        dialog.reject();
    });
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(panel->exportComponent()->settings().width, 200);
}

// The next export opens on the last one's folder, and on the default component with the template
// last picked for it: neither the component last used nor the settings confirmed in the settings
// dialog are offered again unless picked.
TEST_F(ExportPanelTest, TheNextPanelStartsOnTheDefaultComponentAndTheLastFolder)
{
    templates.ship(QStringLiteral("1.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Half"), 160, 90, true));
    ASSERT_TRUE(QDir(movies.path()).mkdir(QStringLiteral("exports")));
    const QString exports = QDir(movies.path()).filePath(QStringLiteral("exports"));
    // OK with `name` typed in the panel's folder.
    const auto accept = [this](const QString &name) {
        // Looked up on each call, because each panel has a dialog and a name field of its own.
        auto *field = panel->panel()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, name);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(choice);
        QTest::qWait(0);
        // Carries out the pending deletion, so that the old panel is gone before the next one is
        // started and before panel points to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    beginPanel(false);
    // Both sides are resolved first, because a home or temporary folder reached through a link
    // would otherwise differ in spelling only.
    EXPECT_EQ(QDir(panel->panel()->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath()) << "before the first export";
    EXPECT_EQ(panel->templatesPopup()->currentText(), QStringLiteral("Half"));
    whenModal<ExportSettingsDialog>([](ExportSettingsDialog &dialog) {
        dialog.findChild<QSpinBox *>(QStringLiteral("width"))->setValue(200);
        dialog.findChild<QSpinBox *>(QStringLiteral("height"))->setValue(100);
        dialog.accept();
    });
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton);
    panel->panel()->setDirectory(exports);
    // The assertions inside accept leave only the lambda; this macro makes their failure end the
    // test.
    ASSERT_NO_FATAL_FAILURE(accept(QStringLiteral("first")));

    // The two equal rows are intended. The first follows an export with 200 × 100 confirmed in the
    // dialog, the second an export made as a QuickTime movie. Both must open on MPEG-4 with "Half"
    // and its width of 160.
    const struct {
        const char *component, *settings;
        int width;
    } offered[] = {{"MPEG-4", "Half", 160}, {"MPEG-4", "Half", 160}};
    for (const auto &o : offered) {
        SCOPED_TRACE(o.component);
        // Emptied so that the check in accept sees this round's choice and not the one before.
        choice.reset();
        beginPanel(false);
        EXPECT_EQ(QDir(panel->panel()->directory()).canonicalPath(), QDir(exports).canonicalPath());
        EXPECT_EQ(panel->componentsPopup()->currentText(), QString::fromUtf8(o.component));
        if (*o.settings) {
            EXPECT_EQ(panel->templatesPopup()->currentText(), QString::fromUtf8(o.settings));
        }
        ASSERT_TRUE(panel->exportComponent());
        EXPECT_EQ(panel->exportComponent()->settings().width, o.width);
        // The next one is chosen with another component.
        choose(panel->componentsPopup(), QStringLiteral("QuickTime Movie"));
        ASSERT_NO_FATAL_FAILURE(accept(QStringLiteral("next")));
    }
}

// Holding Option, which is Alt here, opens a second dialog after the first one is confirmed. It
// asks for a name, and the settings are kept as a template file besides becoming the recent
// settings.
TEST_F(ExportPanelTest, SettingsWithOptionHeldAreSavedAsATemplate)
{
    beginPanel();
    whenModal<ExportSettingsDialog>([](ExportSettingsDialog &dialog) {
        // The alert opens only after accept below. A timer started here fires in the alert's own
        // event loop; one started together with the first would meet the settings dialog.
        QTimer::singleShot(0, [] {
            QWidget *alert = QApplication::activeModalWidget();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->objectName(), QStringLiteral("saveTemplateAlert"));
            auto *name = alert->findChild<QLineEdit *>(QStringLiteral("templateName"));
            ASSERT_TRUE(name);
            QTest::keyClicks(name, QStringLiteral("Web/Small"));
            QTest::mouseClick(alert->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
        });
        dialog.accept();
    });
    QTest::mouseClick(panel->settingsButton(), Qt::LeftButton, Qt::AltModifier);
    // The slash typed in the name becomes an underscore in the file name only; the template and
    // the pop-up keep "Web/Small".
    const QString file = QDir(templates.user).filePath(QStringLiteral("Web_Small.feldmoorExportTemplate"));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(ExportTemplate::readFile(file)->name, QStringLiteral("Web/Small"));
    EXPECT_EQ(panel->templatesPopup()->currentText(), QStringLiteral("Web/Small"));
    EXPECT_EQ(panel->templatesPopup()->count(), 2);   // the template, then Recent Settings
    EXPECT_EQ(panel->templatesPopup()->itemText(1), QStringLiteral("Recent Settings"));
}

TEST_F(ExportPanelTest, OkHandsOnTheChoiceWithTheForcedFileType)
{
    beginPanel();
    choose(panel->componentsPopup(), QStringLiteral("QuickTime Movie"));
    QSignalSpy ended(panel.data(), &TQExportSavePanel::ended);
    auto *name = panel->panel()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setFocus();
    name->selectAll();   // typed over the proposed name
    // The typed name contains a folder, so that folder must exist for the dialog to accept it.
    ASSERT_TRUE(QDir(movies.path()).mkdir(QStringLiteral("sub")));
    QTest::keyClicks(name, QStringLiteral("sub/out.mp4"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    ASSERT_TRUE(choice);
    // The component's type is added after the typed ".mp4", and the typed folder is kept below the
    // panel's own.
    EXPECT_EQ(choice->destination.toLocalFile(), QDir(movies.path()).filePath(QStringLiteral("sub/out.mp4.mov")));
    EXPECT_EQ(choice->component.subtype, kQuickTime);
    EXPECT_EQ(ExportSettings::fromAtomContainer(choice->settings, ExportSettings(), nullptr)->width, kSceneWidth);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);   // gone with its component
}

TEST_F(ExportPanelTest, WithoutAComponentThereAreNoTemplatesAndOkMakesNoChoice)
{
    templates.ship(QStringLiteral("1.feldmoorExportTemplate"), mpeg4Template(QStringLiteral("Half"), 160, 90));
    beginPanel();
    ASSERT_EQ(panel->templatesPopup()->count(), 1);
    LogWatch log;
    panel->componentsPopup()->clear();   // as with none of the ten kinds installed
    // Called directly because emptying the pop-up is not a pick by the user. The panel then finds
    // no current entry and has to clear everything that depended on the component.
    panel->takeExportComponentFrom();
    // Matches the log line letter by letter, so the message and this text have to be changed
    // together.
    EXPECT_TRUE(log.contains(QStringLiteral("could not find export compontent !")));
    EXPECT_FALSE(panel->exportComponent());
    EXPECT_EQ(panel->templatesPopup()->count(), 0);
    EXPECT_FALSE(panel->templatesPopup()->isEnabled());
    EXPECT_FALSE(panel->settingsButton()->isEnabled());

    QSignalSpy ended(panel.data(), &TQExportSavePanel::ended);
    auto *name = panel->panel()->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    QTest::keyClicks(name, QStringLiteral("out.mp4"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(ended.count(), 1);
    // OK without a component ends the panel the way a cancel does: the signal carries false, and
    // the choice handler is not called.
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    EXPECT_FALSE(choice);
}

TEST_F(ExportPanelTest, CancelMakesNoChoice)
{
    beginPanel();
    QSignalSpy ended(panel.data(), &TQExportSavePanel::ended);
    QTest::keyClick(panel->panel(), Qt::Key_Escape);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    EXPECT_FALSE(choice);
    // After the end the panel no longer holds a component, even though it has not been deleted
    // yet.
    EXPECT_FALSE(panel->exportComponent());
}

} // namespace
} // namespace tq
