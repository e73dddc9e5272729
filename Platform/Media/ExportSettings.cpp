/*
 * Translates export settings between a plain struct and a tree of typed atoms holding big-endian
 * numbers. Reading starts from a copy of base settings, overlays the atoms that are present and
 * gives up at the first malformed one; writing builds a new tree in the exact sizes the reader
 * demands. The two directions therefore share one layout, and a size or offset changed in one must
 * change in the other. Two free functions read and flip the sound switch directly in a container,
 * leaving its other atoms alone.
 */
#include "Platform/Media/ExportSettings.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/Exception.h"

#include <cmath>

namespace tq {

namespace {

using Atom = AtomContainer::Atom;

// Sets the error and yields the empty result in one expression, so each failed check can leave
// with a single return.
std::optional<ExportSettings> refuse(Error *error, const QString &text)
{
    setMediaError(error, ResultCode::ParameterError, text);
    return std::nullopt;
}

QString wrongSize(FourCharCode type, qsizetype size)
{
    return QStringLiteral("The export settings atom '%1' has %2 bytes, which is not its size.")
        .arg(fourCharCodeString(type)).arg(size);
}

// 16.16 fixed point, rounded to nearest: 29.97 * 65536 = 1964113.92 becomes 1964114. The value
// must stay below 32768 to fit the signed 32 bits.
int32_t toFixed(double value) { return int32_t(std::lround(value * 65536.0)); }

} // namespace

// All or nothing: the atoms are applied to a local copy, so a refusal halfway leaves base
// untouched and returns no partly filled settings.
std::optional<ExportSettings> ExportSettings::fromAtomContainer(const AtomContainer &c,
                                                                const ExportSettings &base, Error *error)
{
    ExportSettings s = base;
    const Atom root = AtomContainer::Root;

    // Every atom read here is a leaf of an exact size; anything else is a container of the wrong
    // kind, and using part of it would export with settings nobody chose.
    auto leaf = [&](Atom parent, FourCharCode type, std::initializer_list<int> sizes, QByteArray *out) -> int {
        // Returns 0 for an absent atom, 1 for a usable one and -1 for one with children or a size
        // not listed. On 0 the buffer still holds the bytes of an earlier atom, so callers must
        // read it only after 1, or its size after -1.
        const Atom atom = c.findChildByID(parent, type, 1);
        if (atom == AtomContainer::None)
            return 0;
        *out = *c.data(atom); // also on a refusal: its size goes into the message
        if (!c.children(atom).empty() || std::find(sizes.begin(), sizes.end(), int(out->size())) == sizes.end())
            return -1;
        return 1;
    };
    QByteArray bytes;

    switch (leaf(root, kSettingsVideoEnabled, {1, 2, 4}, &bytes)) {
    case -1: return refuse(error, wrongSize(kSettingsVideoEnabled, bytes.size()));
    // Only the first byte counts whatever the width, so the two bytes 00 01 mean off here, while
    // the sound switch below reads them as the number 1, on.
    case 1: s.videoEnabled = bytes.at(0) != 0; break;
    }
    switch (leaf(root, kSettingsSoundEnabled, {1, 2, 4}, &bytes)) {
    case -1: return refuse(error, wrongSize(kSettingsSoundEnabled, bytes.size()));
    case 1:
        // Width and raw value are kept beside the bool so that toAtomContainer can write the
        // switch back in the same form.
        s.soundEnabledWidth = int(bytes.size());
        s.soundEnabledValue = bytes.size() == 4 ? readBigEndian32(bytes.constData())
                              : bytes.size() == 2 ? readBigEndian16(bytes.constData()) : uint8_t(bytes.at(0));
        s.soundEnabled = s.soundEnabledValue != 0;
        break;
    }

    const Atom video = c.findChildByID(root, kSettingsVideo, 1);
    if (video != AtomContainer::None) {
        if (!c.data(video)->isEmpty())
            return refuse(error, QStringLiteral("The export settings atom 'vide' holds data instead of atoms."));
        const struct { FourCharCode type; int *field; } sizes[] = {{kSettingsWidth, &s.width}, {kSettingsHeight, &s.height}};
        for (const auto &size : sizes) {
            const int found = leaf(video, size.type, {4}, &bytes);
            if (found < 0)
                return refuse(error, wrongSize(size.type, bytes.size()));
            if (found) {
                // Rounds 16.16 to the nearest whole pixel: 1919.5 is 0x077F8000, plus 0x8000 gives
                // 0x07800000, hence 1920. The sum is done in 64 bits because adding the half to a
                // value near 0x7FFFFFFF would overflow 32.
                const int32_t fixed = int32_t(readBigEndian32(bytes.constData()));
                if (fixed < 0)
                    return refuse(error, QStringLiteral("The export settings give a negative frame size."));
                *size.field = int((int64_t(fixed) + 0x8000) >> 16);
            }
        }
        int found = leaf(video, kSettingsSpatial, {14}, &bytes);
        if (found < 0)
            return refuse(error, wrongSize(kSettingsSpatial, bytes.size()));
        if (found) {
            // The quality sits at offset 10, after the codec type (4 bytes), a codec number (4)
            // and the depth (2); those last two are not read. Qualities above lossless are capped.
            s.videoCodec = readBigEndian32(bytes.constData());
            s.spatialQuality = std::min<uint32_t>(readBigEndian32(bytes.constData() + 10), kQualityLossless);
        }
        found = leaf(video, kSettingsTemporal, {12}, &bytes);
        if (found < 0)
            return refuse(error, wrongSize(kSettingsTemporal, bytes.size()));
        if (found) {
            // Offset 4 skips the temporal quality. A rate outside 0.001 to 1000 is not refused but
            // becomes 0, the source's rate; a negative key frame rate likewise becomes 0.
            const double rate = int32_t(readBigEndian32(bytes.constData() + 4)) / 65536.0;
            s.frameRate = rate > 0.001 && rate < 1000 ? rate : 0;
            s.keyFrameRate = std::max(0, int(int32_t(readBigEndian32(bytes.constData() + 8))));
        }
        found = leaf(video, kSettingsDataRate, {16}, &bytes);
        if (found < 0)
            return refuse(error, wrongSize(kSettingsDataRate, bytes.size()));
        if (found)
            s.videoDataRate = std::max<int64_t>(0, int32_t(readBigEndian32(bytes.constData())));
        // The preset is text of varying length, so it cannot go through leaf with its list of
        // exact sizes; 1 to 32 bytes are accepted.
        const Atom preset = c.findChildByID(video, kSettingsPreset, 1);
        if (preset != AtomContainer::None) {
            const QByteArray text = *c.data(preset);
            if (text.isEmpty() || text.size() > 32)
                return refuse(error, wrongSize(kSettingsPreset, text.size()));
            s.preset = text;
        }
    }

    const Atom imageSize = c.findChildByID(root, kSettingsImageSize, 1);
    if (imageSize != AtomContainer::None) {
        // The presence of the parent atom alone sets the flag; without a mode inside it,
        // scalingMode keeps the value from base.
        s.hasScalingMode = true;
        const int found = leaf(imageSize, kSettingsScalingMode, {4}, &bytes);
        if (found < 0)
            return refuse(error, wrongSize(kSettingsScalingMode, bytes.size()));
        if (found)
            s.scalingMode = readBigEndian32(bytes.constData());
    }

    const Atom sound = c.findChildByID(root, kSettingsSound, 1);
    if (sound != AtomContainer::None) {
        const struct { FourCharCode type; int size; } atoms[] = {
            {kSettingsSoundFormat, 4}, {kSettingsSampleRate, 4}, {kSettingsHighSampleRate, 4},
            {kSettingsChannels, 2}, {kSettingsSoundBitRate, 4}};
        for (const auto &atom : atoms) {
            const int found = leaf(sound, atom.type, {atom.size}, &bytes);
            if (found < 0)
                return refuse(error, wrongSize(atom.type, bytes.size()));
            if (!found)
                continue;
            // The sample rate is unsigned: 44100 Hz is stored as 0xAC440000, which would be
            // negative as a signed number. The shift drops any fraction. Capping the other 32-bit
            // numbers at 1 << 30 keeps the conversion to int positive.
            const uint32_t value = atom.size == 4 ? readBigEndian32(bytes.constData()) : readBigEndian16(bytes.constData());
            if (atom.type == kSettingsSoundFormat)
                s.soundFormat = value;
            else if (atom.type == kSettingsSampleRate)
                s.sampleRate = int(value >> 16);
            else if (atom.type == kSettingsHighSampleRate)
                s.sampleRate = int(std::min<uint32_t>(value, 1u << 30));   // read after 'ssrt': it wins
            else if (atom.type == kSettingsChannels)
                s.channels = int(value);
            else
                s.soundBitRate = int(std::min<uint32_t>(value, 1u << 30));
        }
        // Tests the merged result, so a container giving only the channels is checked together
        // with the rate from base. It applies even when the sound switch is off.
        if (s.sampleRate < 8000 || s.sampleRate > 192000 || s.channels < 1 || s.channels > 8)
            return refuse(error, QStringLiteral("The export settings ask for %1 Hz sound with %2 channels, which cannot be written.")
                                     .arg(s.sampleRate).arg(s.channels));
    }
    // Runs after the merge, so it covers sizes from base too. 16384 itself passes, and so does 0,
    // which stands for the size of the incoming frames.
    if (s.width > 16384 || s.height > 16384)
        return refuse(error, QStringLiteral("The export settings ask for frames of %1 × %2, which is too large.").arg(s.width).arg(s.height));
    return s;
}

// Writes the full set of atoms, except that the scaling mode and the high sample rate appear only
// when needed. Depth, codec number and temporal quality are constants here, so other values in a
// container that was read do not survive a round trip.
AtomContainer ExportSettings::toAtomContainer() const
{
    AtomContainer c;
    const Atom root = AtomContainer::Root;
    // Every atom below has a type of its own under its parent in a fresh container: a refused
    // one is a fault of this function, never of the settings.
    const auto put = [&c](Atom parent, FourCharCode type, const QByteArray &data, Atom *added = nullptr) {
        const int16_t result = c.insertChild(parent, type, 1, 1, data, added);
        TQ_ASSERT(result == ResultCode::NoError);
    };
    put(root, kSettingsVideoEnabled, QByteArray(1, videoEnabled ? 1 : 0));
    // Guarantees a nonzero number for enabled sound even if the stored value is 0. One and two
    // bytes then carry just 0 or 1. In four bytes a stored value above 1, such as 'past', is kept,
    // while 0 or 1 turns into 'aac '.
    const uint32_t soundValue = soundEnabled ? (soundEnabledValue ? soundEnabledValue : 1) : 0;
    put(root, kSettingsSoundEnabled,
        soundEnabledWidth == 1   ? QByteArray(1, soundValue ? 1 : 0)
        : soundEnabledWidth == 2 ? bigEndian16(soundValue ? 1 : 0)
                                 : bigEndian32(soundEnabled ? (soundEnabledValue > 1 ? soundEnabledValue : kSoundAAC) : 0));

    Atom video = AtomContainer::None;
    // The parent goes in first, because its children need the atom handed back, and without data,
    // because the reader refuses a 'vide' that holds any.
    put(root, kSettingsVideo, {}, &video);
    // 1920 becomes 0x07800000. The reader's limit of 16384 gives 0x40000000, still positive as the
    // signed number it expects.
    put(video, kSettingsWidth, bigEndian32(uint32_t(width) << 16));
    put(video, kSettingsHeight, bigEndian32(uint32_t(height) << 16));
    // 4 + 4 + 2 + 4 bytes make the 14 the reader insists on, with the quality at offset 10.
    put(video, kSettingsSpatial,
        bigEndian32(videoCodec) + bigEndian32(0) + bigEndian16(24) + bigEndian32(spatialQuality));
    put(video, kSettingsTemporal,
        bigEndian32(kQualityNormal) + bigEndian32(uint32_t(toFixed(frameRate))) + bigEndian32(uint32_t(keyFrameRate)));
    put(video, kSettingsDataRate,
        bigEndian32(uint32_t(videoDataRate)) + bigEndian32(0) + bigEndian32(0) + bigEndian32(0));
    put(video, kSettingsPreset, preset);

    if (hasScalingMode) {
        Atom imageSize = AtomContainer::None;
        put(root, kSettingsImageSize, {}, &imageSize);
        put(imageSize, kSettingsScalingMode, bigEndian32(scalingMode));
    }

    Atom sound = AtomContainer::None;
    put(root, kSettingsSound, {}, &sound);
    put(sound, kSettingsSoundFormat, bigEndian32(soundFormat));
    // 48000 fits and is written as 0xBB800000. 96000 does not: 65535 goes here and 96000 into
    // 'ssrh', which the reader applies afterwards.
    put(sound, kSettingsSampleRate, bigEndian32(uint32_t(std::min(sampleRate, 0xffff)) << 16));
    if (sampleRate > 0xffff)
        put(sound, kSettingsHighSampleRate, bigEndian32(uint32_t(sampleRate)));
    put(sound, kSettingsChannels, bigEndian16(uint16_t(channels)));
    put(sound, kSettingsSoundBitRate, bigEndian32(uint32_t(soundBitRate)));
    return c;
}

// Differs from fromAtomContainer on the same atom: an absent switch is off here instead of taken
// from base, and one with children counts as on instead of being refused.
bool isSoundEnabledInExportContainer(const AtomContainer &settings)
{
    const Atom atom = settings.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1);
    if (atom == AtomContainer::None)
        return false;
    if (!settings.children(atom).empty())
        return true;   // a container where a number belongs: the switch cannot be read
    const QByteArray bytes = *settings.data(atom);
    switch (bytes.size()) {
    case 1: return bytes.at(0) != 0;
    case 2: return readBigEndian16(bytes.constData()) != 0;
    case 4: return readBigEndian32(bytes.constData()) != 0;
    // An atom with no bytes at all ends here too.
    default:
        Exception::raiseInvalidArgument(
            QStringLiteral("isSoundEnabledInExportContainer: the sound switch has %1 bytes").arg(bytes.size()));
    }
}

void setSoundEnabledInExportContainer(AtomContainer &settings, bool enabled, bool passThrough)
{
    // passThrough matters only for enabled sound in four bytes; the narrower forms have no room
    // for a format and store 1.
    const QByteArray four = bigEndian32(enabled ? (passThrough ? kSoundPassThrough : kSoundAAC) : 0);
    const Atom atom = settings.findChildByID(AtomContainer::Root, kSettingsSoundEnabled, 1);
    // Neither write below can be refused: the root holds atoms (never data) and no switch
    // yet, and a switch found is a leaf.
    if (atom == AtomContainer::None) {
        (void)settings.insertChild(AtomContainer::Root, kSettingsSoundEnabled, 1, 0, four);
        return;
    }
    // A later isSoundEnabledInExportContainer therefore still answers on, even after a call that
    // asked for off.
    if (!settings.children(atom).empty())
        return;   // unreadable: left alone
    // The existing width is kept, so whoever reads the container next finds the switch in the form
    // it had before. For any other width the exception is raised before anything is written.
    switch (settings.data(atom)->size()) {
    case 1: (void)settings.setData(atom, QByteArray(1, enabled ? 1 : 0)); break;
    case 2: (void)settings.setData(atom, bigEndian16(enabled ? 1 : 0)); break;
    case 4: (void)settings.setData(atom, four); break;
    default:
        Exception::raiseInvalidArgument(QStringLiteral("setSoundEnabledInExportContainer: the sound switch has %1 bytes")
                                            .arg(settings.data(atom)->size()));
    }
}

} // namespace tq
