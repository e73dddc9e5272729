#pragma once
// The settings of an export component, and their atom-container form. The atoms the exporter
// reads keep their meaning: 'envi' (video enabled, first byte), 'enso' (sound enabled, 1, 2 or 4
// bytes), 'vide' holding 'wdth' and 'hegt' (16.16 fixed), 'isiz' holding 'scam' (scaling mode),
// and 'tprl' (temporal settings: quality, 16.16 frame rate, key frame rate) under 'vide'. Beside
// them under 'vide': 'sptl' (codec type, codec 0, depth, spatial quality), 'drat' (data rate in
// bytes per second, three reserved numbers) and 'prst' (encoder speed preset text); 'soun' holds
// 'ssct' (sound format), 'ssrt' (sample rate, unsigned 16.16), 'sscc' (channels, 16 bits) and
// 'sdrt' (bit rate); a rate that 16.16 cannot hold (65536 Hz and above) is kept in hertz in 'ssrh'
// beside the largest 'ssrt'.
#include "Platform/Media/AtomContainer.h"

namespace tq {

constexpr FourCharCode kSettingsVideoEnabled = fourCharCode("envi");
constexpr FourCharCode kSettingsSoundEnabled = fourCharCode("enso");
constexpr FourCharCode kSettingsVideo = fourCharCode("vide");
constexpr FourCharCode kSettingsWidth = fourCharCode("wdth");
constexpr FourCharCode kSettingsHeight = fourCharCode("hegt");
constexpr FourCharCode kSettingsImageSize = fourCharCode("isiz");
constexpr FourCharCode kSettingsScalingMode = fourCharCode("scam");
constexpr FourCharCode kSettingsTemporal = fourCharCode("tprl");
constexpr FourCharCode kSettingsSpatial = fourCharCode("sptl");
constexpr FourCharCode kSettingsDataRate = fourCharCode("drat");
constexpr FourCharCode kSettingsPreset = fourCharCode("prst");
constexpr FourCharCode kSettingsSound = fourCharCode("soun");
constexpr FourCharCode kSettingsSoundFormat = fourCharCode("ssct");
constexpr FourCharCode kSettingsSampleRate = fourCharCode("ssrt");
constexpr FourCharCode kSettingsHighSampleRate = fourCharCode("ssrh");
constexpr FourCharCode kSettingsChannels = fourCharCode("sscc");
constexpr FourCharCode kSettingsSoundBitRate = fourCharCode("sdrt");

constexpr FourCharCode kSoundPassThrough = fourCharCode("past");
constexpr FourCharCode kSoundAAC = fourCharCode("aac ");
constexpr FourCharCode kScaleFit = fourCharCode("fit ");
constexpr FourCharCode kScaleTrim = fourCharCode("trim");
constexpr FourCharCode kScaleLetterbox = fourCharCode("lett");

// Codec types of the video encoders and formats of the sound encoders.
constexpr FourCharCode kCodecH264 = fourCharCode("avc1");
constexpr FourCharCode kCodecMPEG4 = fourCharCode("mp4v");
constexpr FourCharCode kCodecProRes = fourCharCode("apcn");
constexpr FourCharCode kCodecMotionJPEG = fourCharCode("jpeg");
constexpr FourCharCode kCodecPNG = fourCharCode("png ");
constexpr FourCharCode kCodecAnimation = fourCharCode("rle ");
constexpr FourCharCode kSoundFormatAAC = fourCharCode("aac ");
constexpr FourCharCode kSoundFormatPCM = fourCharCode("lpcm");
constexpr FourCharCode kSoundFormatALAC = fourCharCode("alac");

// Spatial qualities (of 0x400, lossless).
constexpr uint32_t kQualityLow = 0x100;
constexpr uint32_t kQualityNormal = 0x200;
constexpr uint32_t kQualityHigh = 0x300;
constexpr uint32_t kQualityLossless = 0x400;

struct ExportSettings {
    bool videoEnabled = true;
    int width = 0;                       // 0: the size of the frames handed over
    int height = 0;
    bool hasScalingMode = false;         // an 'isiz' atom is present
    FourCharCode scalingMode = kScaleFit;
    FourCharCode videoCodec = kCodecH264;
    uint32_t spatialQuality = kQualityNormal;
    double frameRate = 0;                // 0: the source's rate
    int keyFrameRate = 0;                // 0: the encoder's choice
    int64_t videoDataRate = 0;           // bytes per second; 0: by quality
    QByteArray preset = "veryfast";

    bool soundEnabled = true;
    FourCharCode soundEnabledValue = kSoundAAC;   // the 'enso' value as stored
    int soundEnabledWidth = 4;                    // 1, 2 or 4 bytes
    FourCharCode soundFormat = kSoundFormatAAC;
    int sampleRate = 48000;
    int channels = 2;
    int soundBitRate = 192000;

    // Reads a container; sizes and types are checked, absent atoms keep the values of base.
    static std::optional<ExportSettings> fromAtomContainer(const AtomContainer &settings,
                                                           const ExportSettings &base, Error *error);
    AtomContainer toAtomContainer() const;
};

// The sound switch of a settings container: its 'enso' atom under the root. Absent: off.
// Unreadable: on. 1, 2 or 4 bytes: on when the big-endian number is not 0. Any other width
// raises an invalid-argument exception.
bool isSoundEnabledInExportContainer(const AtomContainer &settings);
// Writes the switch in the width the container already uses ('past' or 'aac ' for on in four
// bytes, 1 in one or two); without an 'enso' atom one of four bytes is added. Another width
// raises an invalid-argument exception.
void setSoundEnabledInExportContainer(AtomContainer &settings, bool enabled, bool passThrough);

} // namespace tq
