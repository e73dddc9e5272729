// bench_export: prints "name: value" lines.
//   export_doc_vs_ffmpeg       Reelbinder's wall time exporting the document to H.264/AAC MP4
//                              over the ffmpeg program's for the same composition (scales,
//                              overlay, blur, blend, drawtext) and the same encode (libx264
//                              veryfast CRF 23, AAC)
//   export_doc_cpu_vs_ffmpeg   the same comparison of the CPU time (user and system, all
//                              threads) each program spends
//   export_rss_mb              Reelbinder's peak resident memory
//   frames_rendered_not_taken  frames rendered ahead for the export thread and never used
// The document: 20 s at 1920x1080, 30 fps; two H.264 clips with sound (the first blurred, a
// dissolve where they overlap), an image and a text above them, two chapter markers. The
// written movie is read back (frame count, duration, chapters, sound); a wrong one fails.
// Runs on a display (xvfb) or offscreen, as Reelbinder does.
#include "Classes/exporter/TQExporterMain.h"
#include "Classes/model/TQAttributedString.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Platform/Base/Color.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/ExportTemplate.h"
#include "Platform/Media/TestMedia.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;
constexpr double kSceneSeconds = 20;
constexpr double kClipSeconds = 12;
constexpr double kSecondClipStart = 8;      // the dissolve: 8 s to 12 s
constexpr double kBlurRadius = 10;          // the gaussian blur's default radius
constexpr int kImageWidth = 480, kImageHeight = 270;
constexpr int kTextSize = 96;
constexpr int kRunMilliseconds = 600000;
constexpr int kRounds = 3;
const std::pair<double, const char *> kChapters[] = {{0, "Opening"}, {10, "Second half"}};

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_export: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *name, double value)
{
    std::printf("%s: %.2f\n", name, value);
    std::fflush(stdout);
}

QString clipMovie(const QTemporaryDir &folder, const QString &name, double toneHz)
{
    test::Options o;
    o.container = QStringLiteral("mov");
    o.videoCodec = QStringLiteral("libx264");
    o.preset = QStringLiteral("superfast");
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFramesPerSecond;
    o.frames = int(kClipSeconds * kFramesPerSecond);
    o.gop = kFramesPerSecond;
    o.textured = true;
    o.threads = 0;
    o.videoBitRate = 8000000;
    o.audioCodec = QStringLiteral("aac");
    o.sampleRate = 48000;
    o.channels = 2;
    o.toneHz = toneHz;
    const QString path = folder.filePath(name);
    Error error;
    if (!test::writeMovie(path, o, &error))
        die(error.localizedDescription());
    return path;
}

QString imageFile(const QTemporaryDir &folder)
{
    QImage image(kImageWidth, kImageHeight, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kImageWidth, kImageHeight);
    gradient.setColorAt(0, QColor(30, 120, 220));
    gradient.setColorAt(1, QColor(240, 200, 40));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    const QString path = folder.filePath(QStringLiteral("image.png"));
    if (!image.save(path))
        die(QStringLiteral("cannot write a PNG"));
    return path;
}

template <typename T>
T *insert(ManagedObjectContext *context, const char *entity)
{
    return qobject_cast<T *>(context->insertNewObject(QString::fromLatin1(entity)));
}

TQMovieClip *addClip(ManagedObjectContext *context, TQGraphicsTrack *track, const QString &path, double start)
{
    auto *clip = insert<TQMovieClip>(context, "MovieClip");
    clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), context));
    clip->setTrack(track);
    clip->setStartTime(start, 0);
    clip->setDuration(kClipSeconds);
    return clip;
}

QString saveDocument(const QTemporaryDir &folder, const QString &first, const QString &second, const QString &image)
{
    TQBasicMovieDocument document;
    if (!document.initWithType(kSceniraMovieDocumentType))
        die(QStringLiteral("no document"));
    TQScene *scene = document.scene();
    scene->setWidth(kWidth);
    scene->setHeight(kHeight);
    scene->setFramesPerSecond(kFramesPerSecond);
    scene->setBackgroundColor(QVariant::fromValue(Color(0, 0, 0, 1)));
    ManagedObjectContext *context = document.managedObjectContext();

    auto *clips = insert<TQGraphicsTrack>(context, "GraphicsTrack");
    clips->setLayer(0);
    scene->addObjectForKey(clips, QStringLiteral("graphicTracks"));
    TQMovieClip *a = addClip(context, clips, first, 0);
    TQMovieClip *b = addClip(context, clips, second, kSecondClipStart);
    auto *blur = insert<TQImageFilter>(context, "ImageFilter");
    blur->setFilterWithName(QStringLiteral("CIGaussianBlur"));
    a->addFiltersObject(blur);
    auto *dissolve = insert<TQImageFilter>(context, "ImageFilter");
    dissolve->setFilterWithName(QStringLiteral("CIDissolveTransition"));
    dissolve->setTrack(clips);
    dissolve->setSourceGraphic(a);
    dissolve->setTargetGraphic(b);

    auto *overlays = insert<TQGraphicsTrack>(context, "GraphicsTrack");
    overlays->setLayer(1);
    scene->addObjectForKey(overlays, QStringLiteral("graphicTracks"));
    auto *picture = insert<TQImage>(context, "Image");
    picture->setMediaData(TQImageMediaData::imageMediaDataWithURLString(QUrl::fromLocalFile(image).toString(), context));
    picture->setTrack(overlays);
    picture->setStartTime(0, 0);
    picture->setDuration(kSceneSeconds);
    auto *text = insert<TQText>(context, "Text");
    text->setTrack(overlays);
    text->setStartTime(0, 0);
    text->setDuration(kSceneSeconds);
    text->setAttributedString(TQAttributedString(QStringLiteral("Scenira")));

    for (const auto &[time, name] : kChapters) {
        auto *marker = insert<TQChapterMarker>(context, "ChapterMarker");
        marker->setTime(time);
        marker->setName(QString::fromUtf8(name));
        scene->addObjectForKey(marker, QStringLiteral("chapterMarkers"));
    }
    scene->setDuration(kSceneSeconds);
    const QString path = folder.filePath(QStringLiteral("bench.scenira"));
    Error error;
    if (!document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        die(error.localizedDescription());
    return path;
}

// The MPEG-4 component's settings for the encode ffmpeg is given too.
QString choiceTemplate(const QTemporaryDir &folder)
{
    const ComponentDescription mpeg4{kMovieExportComponentType, fourCharCode("mpg4"), fourCharCode("appl"), 0, 0};
    const std::vector<ExportComponentInfo> found = ExportComponentRegistry::find(mpeg4);
    if (found.empty())
        die(QStringLiteral("no MPEG-4 export component"));
    ExportSettings settings = found.front().defaults;
    settings.videoCodec = kCodecH264;
    settings.preset = "veryfast";
    settings.spatialQuality = kQualityNormal;   // CRF 23
    settings.videoDataRate = 0;
    settings.soundFormat = kSoundFormatAAC;
    ExportTemplate chosen;
    chosen.name = QStringLiteral("Benchmark");
    chosen.description = mpeg4;
    chosen.atomContainerData = settings.toAtomContainer().toBytes();
    const QString path = folder.filePath(QStringLiteral("choice.feldmoorExportTemplate"));
    Error error;
    if (!chosen.writeFile(path, &error))
        die(error.localizedDescription());
    return path;
}

struct Run {
    double seconds = 0;
    double cpuSeconds = 0;
    QByteArray output;
};

// CPU seconds of the children waited for so far.
double childrenCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Run runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    const double cpuBefore = childrenCpuSeconds();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(kRunMilliseconds) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(QStringLiteral("%1 failed (%2): %3").arg(program).arg(process.exitCode()).arg(QString::fromUtf8(process.readAllStandardError().right(2000))));
    const double seconds = clock.elapsed() / 1000.0;
    return {seconds, childrenCpuSeconds() - cpuBefore, process.readAllStandardOutput()};
}

// The ffmpeg program making the same picture and sound: the first clip blurred, dissolved into
// the second, the image and the text laid over, the two sounds mixed; the same encoders.
Run ffmpegRun(const QString &ffmpeg, const QString &first, const QString &second, const QString &image,
                     const QString &output)
{
    const QString font = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const QString graph =
        QStringLiteral("[0:v]gblur=sigma=%1[a];[a][1:v]xfade=transition=fade:duration=%2:offset=%3[ab];"
                       "[ab][2:v]overlay=x=(W-w)/2:y=(H-h)/2[abc];"
                       "[abc]drawtext=fontfile=%4:text=Scenira:fontsize=%5:fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2[v];"
                       "[1:a]adelay=%6:all=1[b1];[0:a][b1]amix=inputs=2:duration=longest:normalize=0[s]")
            .arg(kBlurRadius)
            .arg(kClipSeconds - kSecondClipStart)
            .arg(kSecondClipStart)
            .arg(font)
            .arg(kTextSize)
            .arg(int(kSecondClipStart * 1000));
    const QStringList arguments{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-i"), first, QStringLiteral("-i"), second,
                                QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-framerate"), QString::number(kFramesPerSecond),
                                QStringLiteral("-i"), image, QStringLiteral("-filter_complex"), graph,
                                QStringLiteral("-map"), QStringLiteral("[v]"), QStringLiteral("-map"), QStringLiteral("[s]"),
                                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                                QStringLiteral("-crf"), QStringLiteral("23"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k"),
                                QStringLiteral("-t"), QString::number(kSceneSeconds), output};
    return runProgram(ffmpeg, arguments, QProcessEnvironment::systemEnvironment());
}

// The written movie as it must be: every frame, the duration, both chapters, sound.
void checkMovie(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        die(QStringLiteral("the written movie cannot be read"));
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int sound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    int64_t frames = 0;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        frames += packet->stream_index == video;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const double duration = format->duration / double(AV_TIME_BASE);
    QStringList problems;
    if (video < 0 || frames != int64_t(kSceneSeconds * kFramesPerSecond))
        problems << QStringLiteral("%1 frames").arg(frames);
    if (std::fabs(duration - kSceneSeconds) > 0.1)
        problems << QStringLiteral("a duration of %1 s").arg(duration);
    if (sound < 0)
        problems << QStringLiteral("no sound");
    if (format->nb_chapters != std::size(kChapters)) {
        problems << QStringLiteral("%1 chapters").arg(format->nb_chapters);
    } else {
        for (unsigned i = 0; i < format->nb_chapters; ++i) {
            const AVChapter *chapter = format->chapters[i];
            const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0);
            const double start = chapter->start * av_q2d(chapter->time_base);
            if (!title || QString::fromUtf8(title->value) != QString::fromUtf8(kChapters[i].second) ||
                std::fabs(start - kChapters[i].first) > 0.05)
                problems << QStringLiteral("chapter %1 “%2” at %3 s").arg(i).arg(title ? title->value : "").arg(start);
        }
    }
    avformat_close_input(&format);
    if (!problems.isEmpty())
        die(QStringLiteral("the written movie is wrong: ") + problems.join(QStringLiteral(", ")));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;

    const QString first = clipMovie(folder, QStringLiteral("first.mov"), 440);
    const QString second = clipMovie(folder, QStringLiteral("second.mov"), 660);
    const QString image = imageFile(folder);
    const QString document = saveDocument(folder, first, second, image);
    const QString choice = choiceTemplate(folder);
    const QString output = folder.filePath(QStringLiteral("exported.mp4"));

    const QString exporter = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/scenira/Resources/Reelbinder/Reelbinder");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kExportChoiceVariable), choice);
    environment.insert(QString::fromLatin1(kExportDestinationVariable), output);
    // Reelbinder first: the children's peak memory is then its own.
    Run exported = runProgram(exporter, {QStringLiteral("-NSOpen"), document}, environment);
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    checkMovie(output);

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        die(QStringLiteral("ffmpeg is not installed"));
    // Samples alternate who goes first; the medians are compared.
    std::vector<double> ours{exported.seconds}, theirs, oursCpu{exported.cpuSeconds}, theirsCpu;
    auto runTheirs = [&] {
        const Run run = ffmpegRun(ffmpeg, first, second, image, folder.filePath(QStringLiteral("ffmpeg.mp4")));
        theirs.push_back(run.seconds);
        theirsCpu.push_back(run.cpuSeconds);
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0)
            runTheirs();
        if (round + 1 < kRounds) {
            const Run run = runProgram(exporter, {QStringLiteral("-NSOpen"), document}, environment);
            ours.push_back(run.seconds);
            oursCpu.push_back(run.cpuSeconds);
        }
        if (round % 2 == 1)
            runTheirs();
    }
    print("export_doc_vs_ffmpeg", median(ours) / median(theirs));
    print("export_doc_cpu_vs_ffmpeg", median(oursCpu) / median(theirsCpu));
    print("export_rss_mb", usage.ru_maxrss / 1024.0);
    const int at = exported.output.indexOf("frames_rendered_not_taken:");
    if (at < 0)
        die(QStringLiteral("Reelbinder did not tell its look-ahead"));
    print("frames_rendered_not_taken", std::strtod(exported.output.constData() + at + 26, nullptr));
    std::fprintf(stderr, "bench_export: Reelbinder %.2f s (%.2f s CPU), ffmpeg %.2f s (%.2f s CPU) (medians)\n", median(ours),
                 median(oursCpu), median(theirs), median(theirsCpu));
    return 0;
}
