// bench_app's yardstick: a bare Qt window that decodes a PNG and shows it at its own size, the
// least a Qt program does to put a given picture on the screen. bench_app times it from exec to
// its pixels on the screen, as it times Scenira to the same pixels.
// Usage: scenira-bare-window <picture.png>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class PictureWindow : public QWidget {
public:
    explicit PictureWindow(QImage picture) : myPicture(std::move(picture))
    {
        setFixedSize(myPicture.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, myPicture);
    }

private:
    QImage myPicture;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: scenira-bare-window <picture.png>\n");
        return 2;
    }
    QImage picture;
    if (!picture.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "scenira-bare-window: cannot read %s\n", argv[1]);
        return 1;
    }
    PictureWindow window(std::move(picture));
    window.show();
    return application.exec();
}
