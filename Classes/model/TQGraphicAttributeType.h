#pragma once
// Value type codes of graphic attributes, shared by model, canvas, timeline and panels.
#include <QString>

namespace tq {

enum TQGraphicAttributeType : int {
    TQNumberAttributeType = 0,
    TQStringAttributeType = 1,
    TQPointAttributeType = 2,
    TQRectAttributeType = 3,
    TQSizeAttributeType = 4,
    TQImageAttributeType = 5,            // a reference to another graphic
    TQVectorAttributeType = 6,
    TQColorAttributeType = 7,
    TQAffineTransformAttributeType = 8,
    TQObjectAttributeType = 9,
    TQAttributedStringAttributeType = 10,
    TQDataAttributeType = 11,
    TQBooleanAttributeType = 12,
    TQScaleAttributeType = 13,
};

// Vector sub-types, from the filter input's attribute type.
enum TQVectorType : int { TQVectorTypeGeneric = 0, TQVectorTypePosition = 1, TQVectorTypeOffset = 2, TQVectorTypePosition3D = 3, TQVectorTypeRectangle = 4 };
// Number sub-types.
enum TQNumberType : int { TQNumberTypeScalar = 0, TQNumberTypeTime = 1, TQNumberTypeDistance = 2, TQNumberTypeAngle = 3 };

// Number, point, rect, size, vector, colour and scale interpolate; every other type steps.
constexpr bool TQAttributeTypeCanInterpolate(int type) { return type >= 0 && type <= 13 && ((0x20dd >> type) & 1); }
constexpr bool TQAttributeTypeIsKnown(int type) { return type >= 0 && type <= 13; }

// The one tolerance for comparing times, in seconds.
constexpr double TQTimeTolerance = 0.01;
// Keyframe times widen it by a hair, so that times a user types as one hundredth apart
// (2 - 1.99 is 0.010000000000000009 in binary) count as within it.
constexpr double TQTimeLookupTolerance = TQTimeTolerance + 1e-9;
// Whether two keyframe times are one: the lookups that find a keyframe at a time and the edits
// that reuse or remove the keyframe found ask this one test, so that they never disagree.
constexpr bool TQKeyframeTimesCoincide(double a, double b) { return (a > b ? a - b : b - a) < TQTimeLookupTolerance; }

} // namespace tq
