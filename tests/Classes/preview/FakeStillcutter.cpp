// A frame tool for the client's tests, started like stillcutter (URL, name). The variable
// FAKE_STILLCUTTER_MODE picks how it misbehaves: "hang" never answers a frame request, "garbage"
// answers bytes that are no TIFF, "large" answers a frame larger than asked for, "late"
// registers its name only after 2.5 s. FAKE_STILLCUTTER_MARK names a file made when a frame
// request arrives.
#include "Classes/frametool/TQStillcutterServer.h"
#include "Classes/frametool/TiffFrameData.h"
#include "Platform/Base/Connection.h"

#include <QFile>
#include <QImage>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 255;
    const QByteArray mode = qgetenv("FAKE_STILLCUTTER_MODE");
    const QString mark = qEnvironmentVariable("FAKE_STILLCUTTER_MARK");
    if (mode == "late")
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    tq::ConnectionServer server;
    server.setRootObject([&](const QString &method, const QCborArray &arguments) -> QCborValue {
        if (method != tq::stillcutter::kFrameImageMethod)
            return QCborValue(QCborValue::Null);
        if (!mark.isEmpty()) {
            QFile file(mark);
            (void)file.open(QIODevice::WriteOnly);
        }
        if (mode == "hang")
            std::this_thread::sleep_for(std::chrono::hours(1));
        if (mode == "garbage")
            return QByteArray("this is no picture");
        QImage image(int(arguments.at(1).toDouble()) * 2, int(arguments.at(2).toDouble()) * 2, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::red);
        return tq::stillcutter::tiffDataFromImage(image);
    });
    if (!server.registerName(QString::fromUtf8(argv[2])))
        return 253;
    server.runFor(30);
    return 0;
}
