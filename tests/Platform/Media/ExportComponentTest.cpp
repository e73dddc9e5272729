/*
 * Checks how export components are found, configured and saved as templates, and which picture
 * sizes they accept. Components are looked up by description, and their settings travel as atom
 * containers: read from a component, changed atom by atom, handed back and read again. Bad
 * settings must be refused with a code and an error while the component keeps what it had.
 * Templates wrap the same container bytes in a property list, so they face the same checks when
 * read. The dialog test sets a runner shared through the registry and has to remove it again.
 */
#include "ExportTestSupport.h"
#include "Platform/Base/Exception.h"
#include "Platform/Media/ExportTemplate.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace tq;
using namespace tq::test;

TEST(ExportComponentRegistry, OffersTheTenKindsWithTheirFlags)
{
    // Codes are exactly four characters, so 'M4V ' needs its trailing space.
    const char *kinds[] = {"MooV", "mpg4", "M4V ", "M4VH", "M4VP", "iphE", "TrbA", "TrbI", "TrbP", "Turb"};
    // A zero subtype or manufacturer matches anything. The last field is a mask of the flags to
    // compare: kComponentIsMissing is in the mask but not in the flags, so a match must be able to
    // export from procedures and must not be missing.
    const ComponentDescription procedures{kMovieExportComponentType, 0, 0, kComponentCanExportFromProcedures,
                                          kComponentCanExportFromProcedures | kComponentIsMissing};
    const auto found = ExportComponentRegistry::find(procedures);
    // Further components may be registered, but these ten have to come first and in this order.
    ASSERT_GE(found.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const auto &info = found[size_t(i)];
        // fourCharCode takes an array of five chars, four letters and the terminator, while the
        // table holds plain pointers. The cast turns them back into arrays, which holds only as
        // long as the strings above are exactly that long.
        EXPECT_EQ(info.description.subtype, fourCharCode(reinterpret_cast<const char(&)[5]>(*kinds[i]))) << i;
        EXPECT_FALSE(info.name.isEmpty());
        EXPECT_FALSE(info.information.isEmpty());
        EXPECT_TRUE(info.description.flags & kComponentIsThreadSafe);
    }
    EXPECT_TRUE(openComponent("MooV")->hasSettingsDialog());
    EXPECT_FALSE(openComponent("M4V ")->hasSettingsDialog());
    EXPECT_EQ(openComponent("MooV")->info().fileExtensions, QStringList{"mov"});
    EXPECT_EQ(openComponent("M4VH")->info().fileExtensions, QStringList{"m4v"});
    // The subtype exists, but a manufacturer that is not zero has to match as well.
    EXPECT_EQ(ExportComponentRegistry::find({kMovieExportComponentType, fourCharCode("mpg4"), fourCharCode("hint"), 0, 0}).size(), 0u);
    EXPECT_EQ(ExportComponentRegistry::open(ExportComponentRegistry::defaultDescription())->description().subtype, fourCharCode("mpg4"));

    const ComponentDescription d{kMovieExportComponentType, fourCharCode("mpg4"), fourCharCode("appl"), 0x8000, 0x8000};
    // Five 32-bit fields make 20 bytes: type, subtype, manufacturer, flags and mask, high byte
    // first. The host form holds the same fields in the machine's own order, so each form must be
    // read by its own function.
    EXPECT_EQ(d.toBigEndianBytes().toHex(), QByteArray("737069746d7067346170706c0000800000008000"));
    EXPECT_EQ(ComponentDescription::fromBigEndianBytes(d.toBigEndianBytes()), d);
    EXPECT_EQ(ComponentDescription::fromHostBytes(d.toHostBytes()), d);
    EXPECT_FALSE(ComponentDescription::fromBigEndianBytes("short"));
}

TEST(ExportSettings, KeepTheNamedAtomsAndRefuseSettingsOfTheWrongKind)
{
    auto component = openComponent("MooV");
    AtomContainer settings = component->settingsAsAtomContainer();
    const auto video = settings.findChildByID(AtomContainer::Root, kSettingsVideo, 1);
    EXPECT_EQ(settings.setData(settings.findChildByID(video, kSettingsWidth, 1), bigEndian32(641u << 16)), 0);
    // The atom is 12 bytes with the frame rate in the middle as 16.16 fixed: 0x1d is 29 and 0xf853
    // / 65536 is 0.970.
    EXPECT_EQ(settings.setData(settings.findChildByID(video, kSettingsTemporal, 1), bigEndian32(0) + bigEndian32(0x1df853) + bigEndian32(0)), 0);
    // A switch of one byte, 0 for off. Further down it must come back as one byte, not widened to
    // four.
    EXPECT_EQ(settings.setData(settings.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1), QByteArray(1, 0)), 0);
    ASSERT_EQ(component->setSettingsFromAtomContainer(settings), 0);
    EXPECT_EQ(component->settings().width, 641);
    EXPECT_NEAR(component->settings().frameRate, 29.97, 0.001);
    EXPECT_FALSE(component->settings().soundEnabled);
    // Written back with the width the sound switch was found in.
    const AtomContainer written = component->settingsAsAtomContainer();
    EXPECT_EQ(written.data(written.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1)), QByteArray(1, 0));
    EXPECT_EQ(AtomContainer::fromBytes(written.toBytes())->toBytes(), written.toBytes());

    // Takes the component's present settings and replaces or adds a single atom, so a case differs
    // from accepted settings in one place. A parentType of 0 stands for the root.
    auto withAtom = [&](FourCharCode parentType, FourCharCode type, const QByteArray &data) {
        AtomContainer c = component->settingsAsAtomContainer();
        const auto parent = parentType ? c.findChildByID(AtomContainer::Root, parentType, 1) : AtomContainer::Root;
        const auto atom = c.findChildByID(parent, type, 1);
        if (atom == AtomContainer::None)
            EXPECT_EQ(c.insertChild(parent, type, 1, 0, data), 0);
        else
            EXPECT_EQ(c.setData(atom, data), 0);
        return c;
    };
    const struct { const char *what; AtomContainer settings; } bad[] = {
        {"short width", withAtom(kSettingsVideo, kSettingsWidth, "ab")},
        {"odd sound switch", withAtom(0, kSettingsSoundEnabled, "abc")},
        {"unknown codec", withAtom(kSettingsVideo, kSettingsSpatial, bigEndian32(fourCharCode("xxxx")) + QByteArray(10, 0))},
        {"sound rate", withAtom(kSettingsSound, kSettingsSampleRate, bigEndian32(5u << 16))},
        {"scaling mode", [] {
             // Built from nothing, so the scaling mode with its two bytes is the only setting in
             // the container that can be refused.
             AtomContainer c;
             AtomContainer::Atom size;
             EXPECT_EQ(c.insertChild(AtomContainer::Root, kSettingsImageSize, 1, 0, {}, &size), 0);
             EXPECT_EQ(c.insertChild(size, kSettingsScalingMode, 1, 0, "ab"), 0);
             return c;
         }()},
    };
    for (const auto &b : bad) {
        Error error;
        EXPECT_EQ(component->setSettingsFromAtomContainer(b.settings, &error), -50) << b.what;
        EXPECT_EQ(error.code(), -50) << b.what; // the code travels inside the error
        EXPECT_EQ(component->settings().width, 641) << b.what;   // the old settings stay
    }
    Error error;
    // 30 bytes end inside the root atom, whose header alone runs to byte 12 + 20 = 32. Bytes that
    // do not parse give InvalidAtomContainer; a container that parses but holds unusable settings
    // gives -50.
    EXPECT_EQ(component->setSettingsFromBytes(written.toBytes().left(30), &error), ResultCode::InvalidAtomContainer);
    EXPECT_EQ(error.code(), ResultCode::InvalidAtomContainer);
    EXPECT_EQ(error.domain(), kOSStatusErrorDomain);
    // A 'vide' that holds data instead of atoms is a container of the wrong kind.
    AtomContainer flat;
    EXPECT_EQ(flat.insertChild(AtomContainer::Root, kSettingsVideo, 1, 0, "data"), 0);
    EXPECT_EQ(component->setSettingsFromAtomContainer(flat), -50);
    EXPECT_EQ(component->setProperty(kMovieExportComponentType, fourCharCode("hrau"), QByteArray(1, 1)), 0);
    EXPECT_TRUE(component->highResolutionAudio());
    EXPECT_EQ(component->setProperty(kMovieExportComponentType, fourCharCode("what"), QByteArray(1, 1)), -50);
    // A rate above what 16.16 holds survives the round trip.
    ExportSettings high = component->settings();
    // The whole part of an unsigned 16.16 number ends at 65535, so 96000 cannot be stored in that
    // form alone.
    high.sampleRate = 96000;
    ASSERT_EQ(component->setSettingsFromAtomContainer(high.toAtomContainer()), 0);
    EXPECT_EQ(component->settings().sampleRate, 96000);
}

TEST(ExportComponent, ASettingsDialogShowsOnlyWhereOneIsRegistered)
{
    // The media layer has no dialog of its own; the kit registers one (tested with the kit).
    auto component = openComponent("MooV");
    ASSERT_TRUE(component->hasSettingsDialog());
    // Kept to show that a cancelled dialog changes nothing.
    const ExportSettings before = component->settings();
    // Without a runner the answer is false, the same as for a cancelled dialog.
    EXPECT_FALSE(component->runSettingsDialog());
    int shown = 0;
    // The runner gets the current settings and returns the edited ones, or nullopt when cancelled.
    // The first call cancels and the second sets a height, so the same component shows both
    // outcomes in turn.
    ExportComponentRegistry::setSettingsDialogRunner(
        [&](const ExportComponentInfo &info, const ExportSettings &settings, QWidget *) -> std::optional<ExportSettings> {
            ++shown;
            EXPECT_EQ(info.description.subtype, fourCharCode("MooV"));
            if (shown == 1)
                return std::nullopt; // cancelled
            ExportSettings edited = settings;
            edited.height = 404;
            return edited;
        });
    EXPECT_FALSE(component->runSettingsDialog());
    EXPECT_EQ(component->settings().height, before.height);
    EXPECT_TRUE(component->runSettingsDialog());
    EXPECT_EQ(component->settings().height, 404);
    // The runner is set but must not be called for this component; the count of 2 below proves it.
    EXPECT_FALSE(openComponent("iphE")->runSettingsDialog()); // a component without a dialog
    EXPECT_EQ(shown, 2);
    // The runner holds a reference to the local counter and would outlive this test, so it has to
    // be removed before the function returns.
    ExportComponentRegistry::setSettingsDialogRunner(nullptr);
}

TEST(ExportSettings, SoundSwitchKeepsTheWidthItFinds)
{
    // Columns are the bytes found, the two arguments, and the bytes expected afterwards. Four
    // bytes can name the kind of sound, 'past' for pass-through or 'aac ' for encoding, and are
    // zero when off. One or two bytes can only say 1 or 0, so passThrough makes no difference
    // there, nor does it when sound is switched off.
    const struct { QByteArray stored; bool enabled, passThrough; QByteArray written; } cases[] = {
        {QByteArray(), true, true, "past"},   // no switch: one of four bytes is added
        {bigEndian32(0), true, false, "aac "},
        {"past", false, true, bigEndian32(0)},
        {bigEndian16(0), true, true, bigEndian16(1)},
        {QByteArray(1, 1), false, false, QByteArray(1, 0)},
    };
    for (const auto &c : cases) {
        AtomContainer settings;
        // A null array stands for a container with no switch at all.
        if (!c.stored.isNull()) {
            EXPECT_EQ(settings.insertChild(AtomContainer::Root, kSettingsSoundEnabled, 1, 0, c.stored), 0);
        }
        // Sound counts as on when at least one byte is not zero: 'past' has no zero bytes and is
        // on, four zero bytes are off, and so is a missing switch.
        EXPECT_EQ(isSoundEnabledInExportContainer(settings), !c.stored.isNull() && c.stored.count('\0') != c.stored.size());
        setSoundEnabledInExportContainer(settings, c.enabled, c.passThrough);
        EXPECT_EQ(settings.data(settings.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1)), c.written);
        EXPECT_EQ(isSoundEnabledInExportContainer(settings), c.enabled);
    }
    AtomContainer odd;
    EXPECT_EQ(odd.insertChild(AtomContainer::Root, kSettingsSoundEnabled, 1, 0, "abc"), 0);
    // Caught by hand because the name and reason are checked too, which EXPECT_THROW does not
    // offer. ADD_FAILURE covers the case that nothing is thrown.
    try {
        isSoundEnabledInExportContainer(odd);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.name(), kInvalidArgumentException);
        EXPECT_TRUE(e.reason().startsWith("isSoundEnabledInExportContainer"));
    }
    EXPECT_THROW(setSoundEnabledInExportContainer(odd, true, false), Exception);
}

TEST(ExportTemplate, RoundTripsAndRefusesTemplatesOfTheWrongKind)
{
    QTemporaryDir dir;
    auto component = openComponent("M4VH");
    ExportTemplate t;
    t.name = "TV 720p";
    t.description = component->description();
    t.atomContainerData = component->settingsAsAtomContainer().toBytes();
    t.isDefault = true;
    const QString path = dir.filePath("tv." + kExportTemplateExtension);
    ASSERT_TRUE(t.writeFile(path));
    const auto back = ExportTemplate::readFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, t.name);
    EXPECT_TRUE(back->isDefault);
    EXPECT_EQ(back->atomContainerData, t.atomContainerData);
    EXPECT_TRUE(back->isFor(component->description()));
    // The template was made for 'M4VH', so a component with another subtype must not take it.
    EXPECT_FALSE(back->isFor(openComponent("mpg4")->description()));
    EXPECT_EQ(component->setSettingsFromBytes(back->atomContainerData), 0);

    const QVariantMap good = t.toPropertyList();
    // Returns the good property list with one entry replaced, or removed when the value is an
    // invalid QVariant, as in the "no name" case.
    auto with = [&](const char *key, const QVariant &value) {
        QVariantMap m = good;
        if (value.isValid())
            m.insert(key, value);
        else
            m.remove(key);
        return QVariant(m);
    };
    QByteArray deep = QByteArray(12, '\0');
    {
        QByteArray inner;
        // Forty atoms, one inside the other, with sizes and child counts that agree, so only the
        // depth can be refused. The template has to pass on the container parser's refusal.
        for (int i = 0; i < 40; ++i)
            inner = bigEndian32(uint32_t(20 + inner.size())) + "nest" + bigEndian32(1) + bigEndian16(0) +
                    bigEndian16(inner.isEmpty() ? 0 : 1) + bigEndian32(0) + inner;
        deep += bigEndian32(uint32_t(20 + inner.size())) + "sean" + bigEndian32(1) + bigEndian16(0) + bigEndian16(1) +
                bigEndian32(0) + inner;
    }
    // The wrong lengths are one byte short of a 20-byte description and a container cut off after
    // 40 bytes. The text cases matter because a QVariant readily converts a string to bytes or to
    // a bool, "yes" becoming true, so the stored type itself has to be checked.
    const struct { const char *what; QVariant plist; } bad[] = {
        {"not a dictionary", QVariantList{1, 2}},
        {"no name", with("name", {})},
        {"short description", with("componentDescriptionData", QByteArray(19, 'x'))},
        {"description as text", with("componentDescriptionData", QString(20, 'x'))},
        {"truncated settings", with("atomContainerData", t.atomContainerData.left(40))},
        {"settings nested too deep", with("atomContainerData", deep)},
        {"settings as text", with("atomContainerData", QStringLiteral("vide"))},
        {"isDefault as text", with("isDefault", QStringLiteral("yes"))},
    };
    for (const auto &b : bad) {
        Error error;
        EXPECT_FALSE(ExportTemplate::fromPropertyList(b.plist, &error)) << b.what;
        EXPECT_FALSE(error.isNull()) << b.what;
    }
    QFile junk(dir.filePath("junk." + kExportTemplateExtension));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The list breaks off after a key, with its elements still open, so it is not complete XML.
    junk.write("<?xml version=\"1.0\"?><plist><dict><key>name</key>");
    // Closing writes out what is buffered before the file is read back.
    junk.close();
    Error error;
    EXPECT_FALSE(ExportTemplate::readFile(junk.fileName(), &error));
    EXPECT_TRUE(error.localizedDescription().startsWith("Could not read")) << error.localizedDescription().toStdString();
}

// Sizes an encoder cannot take are refused before anything is written, naming the limit.
TEST(ExportComponent, PictureSizesBeyondTheEncoderNameItsLimit)
{
    // The limits depend on the codec. 16384 × 16384 keeps to the side limit but has 268435456
    // pixels, which is no longer below the total allowed. For MPEG-4, 8191 passes because it is
    // encoded as 8190, while 8192 is already even and stays too large.
    const struct {
        FourCharCode codec;
        int width, height;
        const char *refusal;   // null: encodable
    } cases[] = {
        {kCodecH264, 8192, 4320, nullptr},
        {kCodecH264, 16384, 64, nullptr},
        {kCodecH264, 16386, 64, "16386 × 64 is larger than the encoder allows (at most 16384 pixels a side)"},
        {kCodecH264, 16384, 16384, "16384 × 16384 is larger than the encoder allows (less than about 268 million pixels in all)"},
        {kCodecMPEG4, 8191, 64, nullptr},   // rounded down to 8190 to be encoded
        {kCodecMPEG4, 8192, 64, "8192 × 64 is larger than the encoder allows (at most 8190 pixels a side)"},
        {kCodecPNG, 0, 64, "A picture of 0 × 64 cannot be encoded"},
    };
    for (const auto &c : cases) {
        Error error;
        // A null refusal doubles as the expected verdict, so a row cannot contradict itself.
        EXPECT_EQ(canEncodePictureSize(c.codec, c.width, c.height, &error), c.refusal == nullptr) << c.width << " × " << c.height;
        if (c.refusal) {
            // Only the start is compared, so the message may go on after the limit. The × takes
            // more than one byte, hence fromUtf8.
            EXPECT_TRUE(error.localizedDescription().startsWith(QString::fromUtf8(c.refusal))) << error.localizedDescription().toStdString();
        }
    }
}
