#pragma once
// Text helpers shared by the model and the panels.
#include <QString>
#include <QStringList>

namespace tq {

// Identifier words: "GraphicsTrack" -> "Graphics Track", "backgroundColorData" -> "Background
// Color Data"; an all-capital prefix stays one word ("URLString" -> "Urlstring").
QString tqStringBySeparatingCapitalizedWords(const QString &identifier);

// "ciFilter.inputAngle" -> ("ciFilter", "inputAngle").
QStringList keyPathComponents(const QString &keyPath);
// The last component; the whole text when it has no ".".
QString lastKeyPathComponent(const QString &keyPath);

} // namespace tq
