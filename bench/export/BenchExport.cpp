// bench_export: prints "name: value" lines.
//   export_doc_vs_ffmpeg       Reelbinder's wall time exporting the 20 s document to H.264/AAC MP4
//                              over the ffmpeg program's for the same composition (scales,
//                              overlay, blur, blend, drawtext) and the same encode (libx264
//                              veryfast CRF 23, AAC). Both are whole runs of the programs, start-up
//                              in both; the two take turns to go first, round by round, and every
//                              ratio is the median of the rounds' own ratios.
//   export_doc_cpu_vs_ffmpeg   the same comparison of the CPU time (user and system, all
//                              threads) each program spends
//   export_doc_vs_ffmpeg_Ns, export_doc_cpu_vs_ffmpeg_Ns
//                              the same for the document made N s long (10, 60; 120 and 300
//                              when asked for)
//   export_cpu_ms_per_frame_Ns Reelbinder's CPU milliseconds per output frame at each length
//                              (its start-up included)
//   export_growth              the CPU an added frame costs between the two longest documents
//                              over what it costs between the two shortest (the start-up, the
//                              same in every run, left out of both): 1 when the cost per frame
//                              does not depend on the length
//   export_picture_psnr_db     the least PSNR between Reelbinder's and ffmpeg's frames at three
//                              times of every length; under 30 dB the two did not draw the same
//                              picture and the benchmark fails
//   export_vs_x264_alone       Reelbinder's wall time (20 s) over the encoder's alone on the same
//                              frames given raw (ffmpeg reading raw YUV into libx264, same settings,
//                              as many threads as our encoder is given)
//   export_rss_mb              Reelbinder's peak resident memory (20 s)
//   frames_rendered_not_taken  frames rendered ahead for the export thread and never used (20 s)
// The document of length L: at 1920x1080, 30 fps; two H.264 clips with sound of 0.6 L each (the
// first blurred, the second from 0.4 L, a dissolve where they overlap), an image and a text with
// a frame in front of them, two chapter markers. The written movie is read back (frame count,
// duration, chapters, sound); a wrong one fails. SCENIRA_BENCH_EXPORT_SECONDS (say "20,60,300")
// picks the lengths of 10, 20, 60, 120 and 300 s (20 s always among them); without it 10, 20
// and 60 s, so that scripts/bench stays short on a busy machine (120 s alone takes longer than
// those together, 300 s twice as long again).
// Runs on a display (xvfb) or offscreen, as Reelbinder does.
#include "bench/support/Quick.h"
#include "bench/support/RichScene.h"
#include "Classes/exporter/TQExporterMain.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQScene.h"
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
#include <vector>
#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace tq;
namespace test = tq::testmedia;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;
const double kMainSeconds = benchSize(20.0, 2.0);   // the length of the main figures
const std::vector<double> kLengths = benchQuick() ? std::vector<double>{1, 2, 3} : std::vector<double>{10, 20, 60, 120, 300};
const std::vector<double> kDefaultLengths = benchQuick() ? kLengths : std::vector<double>{10, 20, 60};
// The clips repeat a movie of this length (packets copied, not encoded again).
const double kBaseClipSeconds = benchSize(6.0, 0.6);
constexpr int kImageWidth = 480, kImageHeight = 270;
constexpr int kTextPixels = 96;
constexpr double kTextBaseline = 580;       // from the top, in pixels
const QString kTextString = QStringLiteral("Scenira");
constexpr int kRunMilliseconds = 1800000;
const int kRounds = benchSize(3, 1);        // of each side, at every length

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_export: %s\n", qPrintable(why));
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const std::string &name, double value)
{
    std::printf("%s: %.2f\n", name.c_str(), value);
    std::fflush(stdout);
}

std::string suffix(double seconds) { return "_" + std::to_string(int(seconds)) + "s"; }

QString baseMovie(const QTemporaryDir &folder, const QString &name, double toneHz)
{
    test::Options o;
    o.container = QStringLiteral("mov");
    o.videoCodec = QStringLiteral("libx264");
    o.preset = QStringLiteral("superfast");
    o.width = kWidth;
    o.height = kHeight;
    o.fps = kFramesPerSecond;
    o.frames = int(kBaseClipSeconds * kFramesPerSecond);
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

QString clipMovie(const QTemporaryDir &folder, const QString &base, const QString &name, double seconds)
{
    const QString path = folder.filePath(name);
    Error error;
    if (!test::writeRepeatedMovie(base, path, int(std::lround(seconds * richscene::kClipShare / kBaseClipSeconds)), &error))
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

// The document of `seconds`: the benchmarks' rich scene, the picture in the middle and the text
// centred with its baseline at kTextBaseline, and two chapter markers.
richscene::Layout layoutOf(double seconds, const QString &first, const QString &second, const QString &image)
{
    richscene::Layout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.framesPerSecond = kFramesPerSecond;
    layout.seconds = seconds;
    layout.first = first;
    layout.second = second;
    layout.picture = image;
    layout.pictureSize = QSize(kImageWidth, kImageHeight);
    layout.pictureTopLeft = QPoint((kWidth - kImageWidth) / 2, (kHeight - kImageHeight) / 2);
    layout.text = kTextString;
    layout.textPixels = kTextPixels;
    layout.textBaseline = kTextBaseline;
    return layout;
}

QString saveDocument(const QTemporaryDir &folder, const richscene::Layout &layout)
{
    const double seconds = layout.seconds;
    TQBasicMovieDocument document;
    if (!document.initWithType(kSceniraMovieDocumentType))
        die(QStringLiteral("no document"));
    TQScene *scene = document.scene();
    ManagedObjectContext *context = document.managedObjectContext();
    QString why;
    if (!richscene::addRichScene(context, scene, layout, &why))
        die(why);
    const std::pair<double, QString> chapters[] = {{0, QStringLiteral("Opening")}, {seconds / 2, QStringLiteral("Second half")}};
    for (const auto &[time, name] : chapters) {
        auto *marker = qobject_cast<TQChapterMarker *>(context->insertNewObject(QStringLiteral("ChapterMarker")));
        marker->setTime(time);
        marker->setName(name);
        scene->addObjectForKey(marker, QStringLiteral("chapterMarkers"));
    }
    const QString path = folder.filePath(QStringLiteral("bench%1.scenira").arg(int(seconds)));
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

const QStringList &encoderArguments()
{
    static const QStringList arguments{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                                       QStringLiteral("-crf"), QStringLiteral("23"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    return arguments;
}

// The ffmpeg program making the same picture and sound: the rich scene's graph, the two sounds
// mixed; the same encoders.
Run ffmpegRun(const QString &ffmpeg, const richscene::Layout &layout, const QString &output)
{
    const QString graph = richscene::ffmpegVideoGraph(layout) +
                          QStringLiteral(";[1:a]adelay=%1:all=1[b1];[0:a][b1]amix=inputs=2:duration=longest:normalize=0[s]")
                              .arg(int(std::lround(layout.seconds * richscene::kSecondClipShare * 1000)));
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error")};
    arguments << richscene::ffmpegInputs(layout) << QStringLiteral("-filter_complex") << graph
              << QStringLiteral("-map") << QStringLiteral("[v]") << QStringLiteral("-map") << QStringLiteral("[s]");
    arguments << encoderArguments();
    arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("160k")
              << QStringLiteral("-t") << QString::number(layout.seconds) << output;
    return runProgram(ffmpeg, arguments, QProcessEnvironment::systemEnvironment());
}

// The encoder alone: the frames of a written movie, decoded once beforehand to raw YUV, encoded
// with the same settings.
QString rawFrames(const QString &ffmpeg, const QString &movie, const QString &raw)
{
    runProgram(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                        QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p"), raw},
               QProcessEnvironment::systemEnvironment());
    return raw;
}

Run encoderRun(const QString &ffmpeg, const QString &raw, const QString &output)
{
    QStringList arguments{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                          QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-s"),
                          QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("-framerate"), QString::number(kFramesPerSecond),
                          QStringLiteral("-i"), raw};
    arguments << encoderArguments() << QStringLiteral("-threads") << QString::number(videoEncoderThreadCount()) << output;
    return runProgram(ffmpeg, arguments, QProcessEnvironment::systemEnvironment());
}

// The written movie as it must be: every frame, the duration, both chapters, sound.
void checkMovie(const QString &path, double seconds)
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
    const std::pair<double, QString> chapters[] = {{0, QStringLiteral("Opening")}, {seconds / 2, QStringLiteral("Second half")}};
    QStringList problems;
    if (video < 0 || frames != std::llround(seconds * kFramesPerSecond))
        problems << QStringLiteral("%1 frames").arg(frames);
    if (std::fabs(duration - seconds) > 0.1)
        problems << QStringLiteral("a duration of %1 s").arg(duration);
    if (sound < 0)
        problems << QStringLiteral("no sound");
    if (format->nb_chapters != std::size(chapters)) {
        problems << QStringLiteral("%1 chapters").arg(format->nb_chapters);
    } else {
        for (unsigned i = 0; i < format->nb_chapters; ++i) {
            const AVChapter *chapter = format->chapters[i];
            const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0);
            const double start = chapter->start * av_q2d(chapter->time_base);
            if (!title || QString::fromUtf8(title->value) != chapters[i].second || std::fabs(start - chapters[i].first) > 0.05)
                problems << QStringLiteral("chapter %1 “%2” at %3 s").arg(i).arg(title ? title->value : "").arg(start);
        }
    }
    avformat_close_input(&format);
    if (!problems.isEmpty())
        die(QStringLiteral("the written movie is wrong: ") + problems.join(QStringLiteral(", ")));
}

// The planes of a decoded 4:2:0 picture, one after the other.
struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
};

// The frames numbered `indexes` (ascending) of a movie's video.
std::vector<Planes> framesOf(const QString &path, const std::vector<int64_t> &indexes)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        die(path + QStringLiteral(": cannot be read"));
    const AVCodec *codec = nullptr;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext *decoder = video >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[video]->codecpar) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0)
        die(path + QStringLiteral(": no video to decode"));
    const AVStream *stream = format->streams[video];
    const double start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<Planes> found;
    for (const int64_t index : indexes) {
        // From the keyframe before, frame by frame up to the one asked for.
        const double at = start + double(index) / kFramesPerSecond;
        av_seek_frame(format, video, int64_t((at - 2.0) / av_q2d(stream->time_base)), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder);
        bool got = false, ended = false;
        while (!got && !ended) {
            if (av_read_frame(format, packet) < 0) {
                ended = true;
                avcodec_send_packet(decoder, nullptr);
            } else if (packet->stream_index != video) {
                av_packet_unref(packet);
                continue;
            } else {
                avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
            while (!got && avcodec_receive_frame(decoder, frame) >= 0) {
                const double time = frame->best_effort_timestamp * av_q2d(stream->time_base) - start;
                if (std::llround(time * kFramesPerSecond) == index && frame->format == AV_PIX_FMT_YUV420P) {
                    Planes planes{frame->width, frame->height, {}};
                    for (int plane = 0; plane < 3; ++plane) {
                        const int w = plane ? (frame->width + 1) / 2 : frame->width, h = plane ? (frame->height + 1) / 2 : frame->height;
                        for (int y = 0; y < h; ++y)
                            planes.samples.insert(planes.samples.end(), frame->data[plane] + y * frame->linesize[plane],
                                                  frame->data[plane] + y * frame->linesize[plane] + w);
                    }
                    found.push_back(std::move(planes));
                    got = true;
                }
                av_frame_unref(frame);
            }
        }
        if (!got)
            die(path + QStringLiteral(": no 4:2:0 frame %1").arg(index));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return found;
}

// The least PSNR of the two movies' frames at the checked times.
double checkSamePicture(const QString &ours, const QString &theirs, const richscene::Layout &layout)
{
    const std::vector<int64_t> indexes = richscene::checkedFrames(layout);
    const std::vector<Planes> a = framesOf(ours, indexes), b = framesOf(theirs, indexes);
    std::vector<double> values;
    for (size_t i = 0; i < indexes.size(); ++i)
        values.push_back(a[i].width == b[i].width && a[i].height == b[i].height ? richscene::psnr(a[i].samples, b[i].samples) : 0);
    QString report;
    const double least = richscene::leastPsnr(values, indexes, kFramesPerSecond, &report);
    std::fprintf(stderr, "bench_export: %d s, Reelbinder's frames against ffmpeg's: %s\n", int(layout.seconds), qPrintable(report));
    if (least < richscene::kLeastPsnr)
        die(QStringLiteral("the two programs drew different pictures (%1 dB, under %2 dB)").arg(least, 0, 'f', 1).arg(richscene::kLeastPsnr));
    return least;
}

std::vector<double> chosenLengths()
{
    const QByteArray asked = qgetenv("SCENIRA_BENCH_EXPORT_SECONDS");
    if (asked.isEmpty())
        return kDefaultLengths;
    std::vector<double> lengths{kMainSeconds};
    for (const QByteArray &part : asked.split(',')) {
        bool ok = false;
        const double seconds = part.trimmed().toDouble(&ok);
        if (!ok || std::find(kLengths.begin(), kLengths.end(), seconds) == kLengths.end())
            die(QStringLiteral("SCENIRA_BENCH_EXPORT_SECONDS: %1 is none of 10, 20, 60, 120, 300").arg(QString::fromLatin1(part)));
        if (std::find(lengths.begin(), lengths.end(), seconds) == lengths.end())
            lengths.push_back(seconds);
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

struct Measured {
    double wallRatio = 0, cpuRatio = 0, cpuMsPerFrame = 0, cpuSeconds = 0, psnr = 0;
    double oursSeconds = 0;
    double maxRssMb = 0;
    double notTaken = 0;
    double x264Ratio = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR); // the encoders making the media are not to be heard
    QTemporaryDir folder;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        die(QStringLiteral("ffmpeg is not installed"));

    const QString firstBase = baseMovie(folder, QStringLiteral("first-base.mov"), 440);
    const QString secondBase = baseMovie(folder, QStringLiteral("second-base.mov"), 660);
    const QString image = imageFile(folder);
    const QString choice = choiceTemplate(folder);
    const QString exporter = QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/scenira/Resources/Reelbinder/Reelbinder");

    // The main length first: the children's peak memory is then its exporter's own.
    std::vector<double> lengths = chosenLengths();
    std::stable_partition(lengths.begin(), lengths.end(), [](double s) { return s == kMainSeconds; });
    std::vector<std::pair<double, Measured>> results;
    for (const double seconds : lengths) {
        const QString first = clipMovie(folder, firstBase, QStringLiteral("first%1.mov").arg(int(seconds)), seconds);
        const QString second = clipMovie(folder, secondBase, QStringLiteral("second%1.mov").arg(int(seconds)), seconds);
        const richscene::Layout layout = layoutOf(seconds, first, second, image);
        const QString document = saveDocument(folder, layout);
        const QString output = folder.filePath(QStringLiteral("exported%1.mp4").arg(int(seconds)));
        const QString theirOutput = folder.filePath(QStringLiteral("ffmpeg%1.mp4").arg(int(seconds)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kExportChoiceVariable), choice);
        environment.insert(QString::fromLatin1(kExportDestinationVariable), output);

        Measured m;
        std::vector<double> ours, theirs, oursCpu, theirsCpu, encoder;
        QString raw;
        auto runOurs = [&] {
            const Run run = runProgram(exporter, {QStringLiteral("-NSOpen"), document}, environment);
            if (ours.empty()) {
                rusage usage = {};
                getrusage(RUSAGE_CHILDREN, &usage);
                m.maxRssMb = usage.ru_maxrss / 1024.0;
                checkMovie(output, seconds);
                const int at = run.output.indexOf("frames_rendered_not_taken:");
                if (at < 0)
                    die(QStringLiteral("Reelbinder did not tell its look-ahead"));
                m.notTaken = std::strtod(run.output.constData() + at + 26, nullptr);
            }
            ours.push_back(run.seconds);
            oursCpu.push_back(run.cpuSeconds);
        };
        auto runTheirs = [&] {
            const Run run = ffmpegRun(ffmpeg, layout, theirOutput);
            theirs.push_back(run.seconds);
            theirsCpu.push_back(run.cpuSeconds);
        };
        auto runEncoder = [&] {
            if (seconds != kMainSeconds)
                return;
            if (raw.isEmpty())
                raw = rawFrames(ffmpeg, output, folder.filePath(QStringLiteral("frames.yuv")));
            encoder.push_back(encoderRun(ffmpeg, raw, folder.filePath(QStringLiteral("encoded.mp4"))).seconds);
        };
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                runOurs();
                runTheirs();
                runEncoder();
            } else {
                runEncoder();
                runTheirs();
                runOurs();
            }
            if (round == 0)
                m.psnr = checkSamePicture(output, theirOutput, layout);
        }
        if (!raw.isEmpty())
            QFile::remove(raw);
        // Each round's sides ran beside the same load: ratios within a round, then their median.
        const auto ratioOfRounds = [](const std::vector<double> &a, const std::vector<double> &b) {
            std::vector<double> ratios;
            for (size_t i = 0; i < a.size() && i < b.size(); ++i)
                ratios.push_back(a[i] / b[i]);
            return median(ratios);
        };
        m.oursSeconds = median(ours);
        m.wallRatio = ratioOfRounds(ours, theirs);
        m.cpuRatio = ratioOfRounds(oursCpu, theirsCpu);
        m.cpuSeconds = median(oursCpu);
        m.cpuMsPerFrame = m.cpuSeconds * 1000 / (seconds * kFramesPerSecond);
        if (!encoder.empty())
            m.x264Ratio = ratioOfRounds(ours, encoder);
        std::fprintf(stderr, "bench_export: %d s: Reelbinder %.2f s (%.2f s CPU), ffmpeg %.2f s (%.2f s CPU)%s (medians)\n", int(seconds),
                     median(ours), median(oursCpu), median(theirs), median(theirsCpu),
                     encoder.empty() ? "" : qPrintable(QStringLiteral(", the encoder alone %1 s").arg(median(encoder), 0, 'f', 2)));
        QFile::remove(output);
        QFile::remove(theirOutput);
        QFile::remove(first);
        QFile::remove(second);
        results.emplace_back(seconds, m);
    }

    std::sort(results.begin(), results.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    double least = 99;
    for (const auto &[seconds, m] : results) {
        least = std::min(least, m.psnr);
        if (seconds == kMainSeconds) {
            print("export_doc_vs_ffmpeg", m.wallRatio);
            print("export_doc_cpu_vs_ffmpeg", m.cpuRatio);
            print("export_vs_x264_alone", m.x264Ratio);
            print("export_rss_mb", m.maxRssMb);
            print("frames_rendered_not_taken", m.notTaken);
        } else {
            print("export_doc_vs_ffmpeg" + suffix(seconds), m.wallRatio);
            print("export_doc_cpu_vs_ffmpeg" + suffix(seconds), m.cpuRatio);
        }
        print("export_cpu_ms_per_frame" + suffix(seconds), m.cpuMsPerFrame);
    }
    // The CPU of an added frame between two lengths: what the longer run spent more, per frame more.
    const auto addedFrameCpu = [](const std::pair<double, Measured> &shorter, const std::pair<double, Measured> &longer) {
        return (longer.second.cpuSeconds - shorter.second.cpuSeconds) / ((longer.first - shorter.first) * kFramesPerSecond);
    };
    if (results.size() >= 3) {
        const size_t n = results.size();
        const double early = addedFrameCpu(results[0], results[1]), late = addedFrameCpu(results[n - 2], results[n - 1]);
        std::fprintf(stderr, "bench_export: an added frame costs %.1f ms of CPU from %d to %d s, %.1f ms from %d to %d s\n", early * 1000,
                     int(results[0].first), int(results[1].first), late * 1000, int(results[n - 2].first), int(results[n - 1].first));
        print("export_growth", late / early);
    }
    print("export_picture_psnr_db", least);
    return 0;
}
