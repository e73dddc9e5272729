/*
 * Fills a scene in two passes. The first draws each poster, writes it to disk and imports it
 * through the scene to get its media record. The second builds the tracks and their clips, which
 * take those records in rotation, so many clips share few pictures.
 */
#pragma once
// The timeline benchmarks' many-clip scene: tracks of titled picture clips, 4 s each with a
// second between them, whose posters are 20 PNG files (320 × 180, a colour each) made in
// `folder`.
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "support/BenchPng.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QUrl>
#include <cstdio>
#include <vector>

namespace tq {

inline constexpr int kPosterClipFiles = 20;
inline constexpr double kPosterClipSeconds = 4;
inline constexpr double kPosterClipGapSeconds = 1;

// Adds the clips to `scene`; false (with the reason on stderr) when a poster cannot be made.
inline bool addPosterClips(ManagedObjectContext &context, TQScene *scene, const QString &folder, int tracks, int clipsPerTrack)
{
    Error error;
    std::vector<TQImageMediaData *> posters;
    for (int i = 0; i < kPosterClipFiles; ++i) {
        QImage picture(320, 180, QImage::Format_ARGB32);
        // Steps of 17 degrees keep the hues apart: the last file, 19, gets 323, short of a wrap at
        // 360.
        picture.fill(QColor::fromHsv(i * 17 % 360, 160, 220));
        QPainter(&picture).fillRect(40, 40, 120, 80, Qt::black);
        const QString path = QDir(folder).filePath(QStringLiteral("poster%1.png").arg(i));
        QFile file(path);
        // A picture that fails to encode gives no bytes, so the write returns 0 and is caught here
        // too.
        if (!file.open(QIODevice::WriteOnly) || file.write(benchPngBytes(picture)) <= 0)
            return false;
        // Closing flushes the buffered bytes, so the import below reads a whole file.
        file.close();
        auto *g = qobject_cast<TQImage *>(scene->importGraphicsFromURL(QUrl::fromLocalFile(path), &error));
        if (!g || !g->mediaData()) {
            std::fprintf(stderr, "cannot import %s\n", qPrintable(path));
            return false;
        }
        posters.push_back(g->mediaData());
        // Only the media record is wanted; the imported graphic would otherwise stay as an extra
        // object.
        context.deleteObject(g);
    }
    for (int t = 0; t < tracks; ++t) {
        auto *track = qobject_cast<TQGraphicsTrack *>(context.insertNewObject(QStringLiteral("GraphicsTrack")));
        track->setLayer(float(t));
        track->setName(QStringLiteral("Track %1").arg(t + 1));
        track->setScene(scene);
        for (int c = 0; c < clipsPerTrack; ++c) {
            auto *image = qobject_cast<TQImage *>(context.insertNewObject(QStringLiteral("Image")));
            image->setMediaData(posters[size_t((t * clipsPerTrack + c) % kPosterClipFiles)]);
            image->setTrack(track);
            // Clip 3 of track 2 starts at 3 * 5 + 2 * 0.5 = 16 s; the shift keeps neighbouring
            // tracks' clips from lining up.
            image->setStartTime(c * (kPosterClipSeconds + kPosterClipGapSeconds) + (t % 3) * 0.5, 0);
            image->setDuration(kPosterClipSeconds);
            image->setName(QStringLiteral("Clip %1 of track %2").arg(c + 1).arg(t + 1));
        }
    }
    context.processPendingChanges();
    return true;
}

} // namespace tq
