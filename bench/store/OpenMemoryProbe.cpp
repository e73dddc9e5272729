// store_open_probe TYPE PATH GRAPHICS: opens a document with the model's own classes, as the
// application does, in a process of its own, and prints the megabytes that opening took (the
// peak resident size less the size before the open). Run by bench_store for open_rss_mb.
#include "Classes/model/TQDocumentModel.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "bench/store/ResidentSize.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tq;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: store_open_probe TYPE PATH GRAPHICS\n");
        return 2;
    }
    const auto model = TQDocumentModel();
    const double before = statusKB("VmRSS");
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(model);
    Error error;
    if (!coordinator->addPersistentStore(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), &error)) {
        std::fprintf(stderr, "store_open_probe: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    ManagedObjectContext context(coordinator);
    const size_t graphics = context.executeFetchRequest(FetchRequest(QStringLiteral("Graphic")), &error).size();
    if (!error.isNull() || graphics != size_t(std::atoll(argv[3]))) {
        std::fprintf(stderr, "store_open_probe: fetched %zu graphics: %s\n", graphics, qPrintable(error.localizedDescription()));
        return 1;
    }
    std::printf("%.1f\n", (statusKB("VmHWM") - before) / 1024.0);
    return 0;
}
