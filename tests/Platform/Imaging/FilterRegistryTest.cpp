/*
 * Checks filters that are looked up by name: what they say about themselves, how they take, refuse
 * and clear values, and whether they make an image. A lookup gives a filter with its inputs unset,
 * a second form of lookup also stores the defaults, and values then go in by key before the output
 * is asked for. The early tests pin down single filters in detail, while later ones walk the list
 * of registered names, so a newly registered filter is tested without being mentioned here. The
 * last test holds a table of names, inputs and defaults that callers rely on. One test registers a
 * filter of its own, which makes the set of names state shared by the whole process.
 */
#include "ImagingTestSupport.h"

#include "Platform/Imaging/Filter.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tq;
using namespace tq::test;

TEST(FilterRegistry, FiltersByNameWithOrderedInputsAndAttributes)
{
    // An unknown name gives a null pointer, not an empty filter, which is why the lookups below
    // use ASSERT_NE before the first dereference: it ends the test where EXPECT_NE would go on
    // into a crash.
    EXPECT_EQ(Filter::filterWithName("NoSuchFilter"), nullptr);
    const FilterPtr blur = Filter::filterWithName("CIGaussianBlur");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->name(), "CIGaussianBlur");
    // Compared as a list, so the order counts: the image comes before the radius. The table test
    // further down sorts its keys and would not notice a change of order.
    EXPECT_EQ(blur->inputKeys(), (QStringList{"inputImage", "inputRadius"}));
    EXPECT_EQ(blur->outputKeys(), QStringList{"outputImage"});
    // One map holds two levels. Facts about the filter itself sit directly under their keys, while
    // each input key leads to a nested map that describes that input.
    const QVariantMap attrs = blur->attributes();
    EXPECT_EQ(attrs.value(kCIAttributeFilterName).toString(), "CIGaussianBlur");
    EXPECT_EQ(attrs.value(kCIAttributeFilterDisplayName).toString(), "Gaussian Blur");
    EXPECT_TRUE(attrs.value(kCIAttributeFilterCategories).toStringList().contains(kCICategoryBlur));
    const QVariantMap radius = attrs.value("inputRadius").toMap();
    EXPECT_EQ(radius.value(kCIAttributeClass).toString(), "NSNumber");
    EXPECT_EQ(radius.value(kCIAttributeType).toString(), kCIAttributeTypeDistance);
    // The default and the identity are separate facts: a new blur is meant to start at radius 10,
    // while 0 is the radius listed as leaving the picture unchanged.
    EXPECT_DOUBLE_EQ(radius.value(kCIAttributeDefault).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(radius.value(kCIAttributeSliderMax).toDouble(), 100.0);
    EXPECT_DOUBLE_EQ(radius.value(kCIAttributeIdentity).toDouble(), 0.0);
    EXPECT_EQ(radius.value(kCIAttributeDisplayName).toString(), "Radius");
    EXPECT_EQ(attrs.value("inputImage").toMap().value(kCIAttributeClass).toString(), "CIImage");
    EXPECT_TRUE(blur->plugInPath().isEmpty());
}

TEST(FilterRegistry, ValuesDefaultsAndWrongTypes)
{
    const FilterPtr f = Filter::filterWithName("CIColorMonochrome");
    ASSERT_NE(f, nullptr);
    // A plain lookup stores nothing, and value() reports only what is stored, so it reads as
    // invalid here even though the input has a declared default. setDefaults() is what turns that
    // default into a stored value.
    EXPECT_FALSE(f->value("inputIntensity").isValid());
    f->setDefaults();
    EXPECT_DOUBLE_EQ(f->value("inputIntensity").toDouble(), 1.0);
    EXPECT_EQ(f->value("inputColor").value<Color>(), Color(0.6f, 0.45f, 0.3f, 1));
    // Refusals are errors of the filter domain that name the input.
    const struct {
        // Each row is one assignment that must be refused, with the code it must give. The text
        // "0.5" is refused although QVariant could convert it to a number, so the check looks at
        // the type held and not at whether a conversion exists. NaN is a double and passes the
        // type check, so it is turned down for its value instead.
        const char *key;
        QVariant value;
        int code;
    } refusals[] = {
        {"inputIntensity", QString("0.5"), kFilterWrongClassError},
        {"inputColor", QVariant::fromValue(Vector{1, 2, 3}), kFilterWrongClassError},
        {"inputImage", 3.0, kFilterWrongClassError},
        {"inputNothing", 3.0, kFilterNoSuchInputError},
        {"inputIntensity", std::numeric_limits<double>::quiet_NaN(), kFilterValueOutOfRangeError},
    };
    for (const auto &r : refusals) {
        // Declared inside the loop so that each row starts with a fresh error. One object shared
        // by the rows could still hold the domain and code of the row before and hide a refusal
        // that reported nothing.
        Error error;
        EXPECT_FALSE(f->setValue(r.key, r.value, &error)) << r.key;
        EXPECT_EQ(error.domain(), kFilterErrorDomain) << r.key;
        EXPECT_EQ(error.code(), r.code) << r.key;
        EXPECT_TRUE(error.localizedDescription().contains(r.key)) << error.localizedDescription().toStdString();
        // The error pointer is optional. Leaving it out must still give the same refusal and must
        // not write through a null pointer.
        EXPECT_FALSE(f->setValue(r.key, r.value)) << r.key; // no error asked for
    }
    // Two of the refused rows were aimed at inputIntensity. The 1.0 stored by setDefaults() is
    // still there, so a refused assignment leaves the old value alone and does not clear it.
    EXPECT_DOUBLE_EQ(f->value("inputIntensity").toDouble(), 1.0);
    // Moves the value away from 1.0 first. Otherwise the integer 1 set next would read back as 1.0
    // even if it had never been stored.
    EXPECT_TRUE(f->setValue("inputIntensity", 0.25));
    EXPECT_TRUE(f->setValue("inputIntensity", 1)); // ints are numbers too
    EXPECT_DOUBLE_EQ(f->value("inputIntensity").toDouble(), 1.0);
    // No image: no output.
    EXPECT_FALSE(f->value("outputImage").isValid());
    // setDefaults() gave the colour and the intensity values but has none for an image, so this is
    // the one input still lacking. Reading the key outputImage through value() gives the result as
    // a variant.
    EXPECT_TRUE(f->setValue("inputImage", QVariant::fromValue(solid(2, 2, {0.5f, 0.5f, 0.5f, 1}))));
    EXPECT_TRUE(f->value("outputImage").isValid());
    // Unsetting with an invalid value.
    EXPECT_TRUE(f->setValue("inputImage", QVariant()));
    // Asks for the output directly instead of by key. Clearing the image must take the result away
    // again, so an output made earlier may not be handed out once its input is gone.
    EXPECT_TRUE(f->outputImage().isNull());
}

TEST(FilterRegistry, UnsetInputsReadAsTheirDeclaredDefaults)
{
    // The chain declares a filter together with its defaults, and the name can be looked up once
    // the statement has ended. Nothing in this test removes it again, so code that walks the
    // registered names later in the same process must be able to cope with it.
    FilterBuilder("TQTestDeclaredDefaults", "Declared Defaults", {kCICategoryStillImage})
        .image(kCIInputImageKey)
        .number("inputAmount", 7, 0, 10)
        .vector("inputPoint", {3, 4}, kCIAttributeTypePosition)
        .color("inputColor", Color(0.25f, 0.5f, 0.75f, 1))
        .output([](const Filter &f) {
            // The callback reads the colour through colorValue(), which falls back to the declared
            // default. It therefore needs no default of its own and still has a colour when the
            // caller has set none.
            const Color c = f.colorValue("inputColor");
            return Image::constantColor({c.red, c.green, c.blue, c.alpha});
        });
    const FilterPtr f = Filter::filterWithName("TQTestDeclaredDefaults");
    ASSERT_NE(f, nullptr);
    // The typed readers fall back to the declaration without storing anything: hasValue() is false
    // while numberValue() gives 7. Code that must tell an untouched input from one set to its
    // default has to ask hasValue().
    EXPECT_FALSE(f->hasValue("inputAmount"));
    EXPECT_DOUBLE_EQ(f->numberValue("inputAmount"), 7);
    EXPECT_EQ(f->vectorValue("inputPoint"), (Vector{3, 4}));
    EXPECT_EQ(f->colorValue("inputColor"), Color(0.25f, 0.5f, 0.75f, 1));
    // An image input has no default to fall back on, so both the typed reader and the general one
    // come back empty. Output callbacks have to expect that.
    EXPECT_FALSE(f->imageValue(kCIInputImageKey));
    EXPECT_FALSE(f->valueOrDefault(kCIInputImageKey).isValid());
    // Reading an input that does not exist gives 0 and no error, unlike setting one, which is
    // refused. A misspelt key in an output callback would therefore go unnoticed.
    EXPECT_DOUBLE_EQ(f->numberValue("inputNothing"), 0);
    ASSERT_TRUE(f->setValue("inputAmount", 2.0));
    EXPECT_DOUBLE_EQ(f->numberValue("inputAmount"), 2);
    // An invalid variant removes the stored 2, after which the reader returns to the declared 7.
    // Clearing is not the same as storing zero.
    ASSERT_TRUE(f->setValue("inputAmount", QVariant()));
    EXPECT_DOUBLE_EQ(f->numberValue("inputAmount"), 7);

    // Across the library: a filter whose inputs are left unset makes the output of one set to
    // its defaults, so the defaults live in the descriptions alone. The constant colour makes
    // no image without a colour.
    const Image picture = makeImage(24, 24, [](int x, int y) { return Pixel{x / 24.0f, y / 24.0f, 0.25f, 1}; });
    // An empty category selects the whole library. The picture passed to the filters is a
    // gradient, with red 0.5 at x = 12 and green 0.25 at y = 6, so a centre, offset or angle that
    // differs between the two filters can show in the pixels. A picture of one colour would hide
    // many such differences.
    for (const QString &name : Filter::filterNamesInCategory({})) {
        if (name == QLatin1String("CIConstantColorGenerator"))
            continue;
        const FilterPtr set = Filter::filterWithNameAndDefaults(name), unset = Filter::filterWithName(name);
        for (const QString &key : set->inputKeys()) {
            // Image inputs are found by their declared class and not by key, so targets, masks and
            // backgrounds are filled too. Both filters get the same picture, which leaves the
            // other inputs as the only difference between them.
            if (set->attributes().value(key).toMap().value(kCIAttributeClass) == "CIImage") {
                EXPECT_TRUE(set->setValue(key, QVariant::fromValue(picture)));
                EXPECT_TRUE(unset->setValue(key, QVariant::fromValue(picture)));
            }
        }
        const Image a = set->outputImage(), b = unset->outputImage();
        // Either both filters make an image or neither does. Two null outputs count as agreement,
        // and the pixels are compared only when there are some.
        ASSERT_EQ(a.isNull(), b.isNull()) << name.toStdString();
        if (a) {
            // The floats are compared without a tolerance, since equal inputs should take the same
            // path and give the same numbers. The fixed 24 by 24 window also keeps the work
            // bounded for generators, whose output need not have an edge.
            EXPECT_EQ(renderLinear(a, {0, 0, 24, 24}).data, renderLinear(b, {0, 0, 24, 24}).data) << name.toStdString();
        }
    }
}

TEST(FilterRegistry, ClonesAreIndependent)
{
    const FilterPtr a = Filter::filterWithNameAndDefaults("CIExposureAdjust");
    EXPECT_TRUE(a->setValue("inputEV", 1.0));
    // FilterPtr is a handle, so copying it would give a second name for the same filter. clone()
    // must make a separate one: setting -1 on the copy leaves the 1 in the first.
    const FilterPtr b = a->clone();
    EXPECT_TRUE(b->setValue("inputEV", -1.0));
    EXPECT_DOUBLE_EQ(a->value("inputEV").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(b->value("inputEV").toDouble(), -1.0);
    EXPECT_EQ(b->name(), "CIExposureAdjust");
}

TEST(FilterRegistry, CategoriesAndTheirNames)
{
    const QStringList transitions = Filter::filterNamesInCategory(kCICategoryTransition);
    EXPECT_TRUE(transitions.contains("CIDissolveTransition"));
    EXPECT_FALSE(transitions.contains("CIGaussianBlur"));
    EXPECT_TRUE(Filter::filterNamesInCategories({kCICategoryCompositeOperation, kCICategoryBuiltIn}).contains("CIScreenBlendMode"));
    // A lower bound and not an exact count, so new filters, or one registered by another test, do
    // not break it.
    EXPECT_GE(Filter::filterNamesInCategory({}).size(), 70);
    EXPECT_EQ(Filter::localizedNameForCategory(kCICategoryDistortionEffect), "Distortion");
    // A name that has no separate display form comes back as it was given, where the distortion
    // category above gets a shorter title.
    EXPECT_EQ(Filter::localizedNameForCategory("Transparency"), "Transparency");
    EXPECT_EQ(Filter::localizedNameForFilterName("CIBoxBlur"), "Box Blur");
    // The title is the key without its leading "input" and with a space between the words.
    EXPECT_EQ(displayNameForInputKey("inputBackgroundImage"), "Background Image");
}

TEST(FilterRegistry, EveryFilterDescribesEveryInput)
{
    for (const QString &name : Filter::filterNamesInCategory({})) {
        const FilterPtr f = Filter::filterWithNameAndDefaults(name);
        // ASSERT ends the whole test and not just this round, so the names after a failing one are
        // not tried. The streamed name tells which filter stopped it.
        ASSERT_NE(f, nullptr) << name.toStdString();
        for (const QString &key : f->inputKeys()) {
            const QVariantMap a = f->attributes().value(key).toMap();
            EXPECT_FALSE(a.value(kCIAttributeClass).toString().isEmpty()) << name.toStdString() << " " << key.toStdString();
            EXPECT_FALSE(a.value(kCIAttributeDisplayName).toString().isEmpty());
            // Only image inputs may come without a default. Any other input has to hold a value
            // after a lookup with defaults, or the filter could not run until the caller had
            // filled it in.
            if (a.value(kCIAttributeClass) != "CIImage") {
                EXPECT_TRUE(f->hasValue(key)) << name.toStdString() << " " << key.toStdString() << " has no default";
            }
        }
        // With every image input given, every filter makes an output whose extent is sane.
        for (const QString &key : f->inputKeys())
            if (f->attributes().value(key).toMap().value(kCIAttributeClass) == "CIImage") {
                // Images go in only after the inputs have been checked. A filter without image
                // inputs passes through this loop untouched and must make its output from its
                // defaults alone.
                EXPECT_TRUE(f->setValue(key, QVariant::fromValue(solid(20, 20, {0.5f, 0.25f, 0.125f, 1}))));
            }
        const Image out = f->outputImage();
        ASSERT_FALSE(out.isNull()) << name.toStdString();
        // Renders a fixed 20 by 20 area, the size of the input, whatever extent the output has.
        // The loop below then catches NaN and infinity, such as a division by zero inside a filter
        // would leave behind.
        const Rendered r = renderLinear(out, {0, 0, 20, 20});
        for (float v : r.data)
            ASSERT_TRUE(std::isfinite(v)) << name.toStdString();
    }
}

// The library as its callers know it: every filter by name, in its category, with the inputs
// and defaults they set and read.
TEST(FilterRegistry, TheLibraryHasEveryFilterWithItsInputsAndDefaults)
{
    struct Entry {
        const char *name;
        // Held by reference, so a row relies on a QString that outlives the table. A string
        // literal here would create a temporary, and the row copied into the vector would refer to
        // an object that is gone.
        const QString &category;
        const char *inputs;                       // space separated, any order
        // Only the defaults listed in a row are compared. CIBarsSwipeTransition, for example,
        // names inputAngle among its inputs but gives no number for it, so this test checks that
        // the input is there and says nothing of its default.
        std::vector<std::pair<const char *, double>> defaults; // numeric defaults
    };
    const char *composite = "inputImage inputBackgroundImage";
    // The table is a minimum for the library but exact for each filter: a registered filter
    // without a row is not reported, while an input added to or dropped from a listed filter fails
    // until its row is changed too.
    const std::vector<Entry> table = {
        {"CISourceOverCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CISourceInCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CISourceOutCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CISourceAtopCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CIAdditionCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CIMultiplyCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CIMinimumCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CIMaximumCompositing", kCICategoryCompositeOperation, composite, {}},
        {"CIMultiplyBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIScreenBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIOverlayBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIDarkenBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CILightenBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIColorDodgeBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIColorBurnBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CISoftLightBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIHardLightBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIDifferenceBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIExclusionBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIHueBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CISaturationBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIColorBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CILuminosityBlendMode", kCICategoryCompositeOperation, composite, {}},
        {"CIDissolveTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime", {{"inputTime", 0}}},
        {"CISwipeTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime inputExtent inputColor inputAngle inputWidth inputOpacity",
         {{"inputAngle", 0}, {"inputWidth", 300}, {"inputOpacity", 0}}},
        {"CIBarsSwipeTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime inputAngle inputWidth inputBarOffset",
         {{"inputWidth", 30}, {"inputBarOffset", 10}}},
        {"CICopyMachineTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime inputExtent inputColor inputAngle inputWidth inputOpacity",
         {{"inputWidth", 200}, {"inputOpacity", 1.3}}},
        {"CIFlashTransition", kCICategoryTransition,
         "inputImage inputTargetImage inputTime inputCenter inputExtent inputColor inputMaxStriationRadius inputStriationStrength inputStriationContrast inputFadeThreshold",
         {{"inputMaxStriationRadius", 2.58}, {"inputStriationStrength", 0.5}, {"inputStriationContrast", 1.375}, {"inputFadeThreshold", 0.85}}},
        {"CIModTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime inputCenter inputAngle inputRadius inputCompression",
         {{"inputAngle", 2}, {"inputRadius", 150}, {"inputCompression", 300}}},
        {"CIRippleTransition", kCICategoryTransition, "inputImage inputTargetImage inputTime inputShadingImage inputCenter inputExtent inputWidth inputScale",
         {{"inputWidth", 100}, {"inputScale", 50}}},
        {"CIDisintegrateWithMaskTransition", kCICategoryTransition,
         "inputImage inputTargetImage inputTime inputMaskImage inputShadowRadius inputShadowDensity inputShadowOffset",
         {{"inputShadowRadius", 8}, {"inputShadowDensity", 0.65}}},
        {"CIConstantColorGenerator", kCICategoryGenerator, "inputColor", {}},
        {"CICheckerboardGenerator", kCICategoryGenerator, "inputCenter inputColor0 inputColor1 inputWidth inputSharpness", {{"inputWidth", 80}, {"inputSharpness", 1}}},
        {"CIStripesGenerator", kCICategoryGenerator, "inputCenter inputColor0 inputColor1 inputWidth inputSharpness", {{"inputWidth", 80}, {"inputSharpness", 1}}},
        {"CIRandomGenerator", kCICategoryGenerator, "", {}},
        {"CILinearGradient", kCICategoryGradient, "inputPoint0 inputPoint1 inputColor0 inputColor1", {}},
        {"CIRadialGradient", kCICategoryGradient, "inputCenter inputRadius0 inputRadius1 inputColor0 inputColor1", {{"inputRadius0", 5}, {"inputRadius1", 100}}},
        {"CIGaussianGradient", kCICategoryGradient, "inputCenter inputColor0 inputColor1 inputRadius", {{"inputRadius", 300}}},
        {"CIGaussianBlur", kCICategoryBlur, "inputImage inputRadius", {{"inputRadius", 10}}},
        {"CIBoxBlur", kCICategoryBlur, "inputImage inputRadius", {{"inputRadius", 10}}},
        {"CIDiscBlur", kCICategoryBlur, "inputImage inputRadius", {{"inputRadius", 8}}},
        {"CIMotionBlur", kCICategoryBlur, "inputImage inputRadius inputAngle", {{"inputRadius", 20}, {"inputAngle", 0}}},
        {"CIZoomBlur", kCICategoryBlur, "inputImage inputCenter inputAmount", {{"inputAmount", 20}}},
        {"CIMedianFilter", kCICategoryBlur, "inputImage", {}},
        {"CINoiseReduction", kCICategoryBlur, "inputImage inputNoiseLevel inputSharpness", {{"inputNoiseLevel", 0.02}, {"inputSharpness", 0.4}}},
        {"CIUnsharpMask", kCICategorySharpen, "inputImage inputRadius inputIntensity", {{"inputRadius", 2.5}, {"inputIntensity", 0.5}}},
        {"CISharpenLuminance", kCICategorySharpen, "inputImage inputSharpness", {{"inputSharpness", 0.4}}},
        {"CIColorControls", kCICategoryColorAdjustment, "inputImage inputSaturation inputBrightness inputContrast",
         {{"inputSaturation", 1}, {"inputBrightness", 0}, {"inputContrast", 1}}},
        {"CIExposureAdjust", kCICategoryColorAdjustment, "inputImage inputEV", {{"inputEV", 0}}},
        {"CIGammaAdjust", kCICategoryColorAdjustment, "inputImage inputPower", {{"inputPower", 1}}},
        {"CIHueAdjust", kCICategoryColorAdjustment, "inputImage inputAngle", {{"inputAngle", 0}}},
        {"CIWhitePointAdjust", kCICategoryColorAdjustment, "inputImage inputColor", {}},
        {"CIColorMatrix", kCICategoryColorAdjustment, "inputImage inputRVector inputGVector inputBVector inputAVector inputBiasVector", {}},
        {"CIColorMonochrome", kCICategoryColorEffect, "inputImage inputColor inputIntensity", {{"inputIntensity", 1}}},
        {"CISepiaTone", kCICategoryColorEffect, "inputImage inputIntensity", {{"inputIntensity", 1}}},
        {"CIColorInvert", kCICategoryColorEffect, "inputImage", {}},
        {"CIColorPosterize", kCICategoryColorEffect, "inputImage inputLevels", {{"inputLevels", 6}}},
        {"CIFalseColor", kCICategoryColorEffect, "inputImage inputColor0 inputColor1", {}},
        {"CIBumpDistortion", kCICategoryDistortionEffect, "inputImage inputCenter inputRadius inputScale", {{"inputRadius", 300}, {"inputScale", 0.5}}},
        {"CIPinchDistortion", kCICategoryDistortionEffect, "inputImage inputCenter inputRadius inputScale", {{"inputRadius", 300}, {"inputScale", 0.5}}},
        {"CITwirlDistortion", kCICategoryDistortionEffect, "inputImage inputCenter inputRadius inputAngle", {{"inputRadius", 300}, {"inputAngle", 3.141592653589793}}},
        {"CIVortexDistortion", kCICategoryDistortionEffect, "inputImage inputCenter inputRadius inputAngle", {{"inputRadius", 300}, {"inputAngle", 56.55}}},
        {"CICircleSplashDistortion", kCICategoryDistortionEffect, "inputImage inputCenter inputRadius", {{"inputRadius", 150}}},
        {"CIAffineTransform", kCICategoryGeometryAdjustment, "inputImage inputTransform", {}},
        {"CICrop", kCICategoryGeometryAdjustment, "inputImage inputRectangle", {}},
        {"CILanczosScaleTransform", kCICategoryGeometryAdjustment, "inputImage inputScale inputAspectRatio", {{"inputScale", 1}, {"inputAspectRatio", 1}}},
        {"CIStraightenFilter", kCICategoryGeometryAdjustment, "inputImage inputAngle", {{"inputAngle", 0}}},
        {"CIDotScreen", kCICategoryHalftoneEffect, "inputImage inputCenter inputAngle inputWidth inputSharpness", {{"inputWidth", 6}, {"inputSharpness", 0.7}}},
        {"CILineScreen", kCICategoryHalftoneEffect, "inputImage inputCenter inputAngle inputWidth inputSharpness", {{"inputWidth", 6}, {"inputSharpness", 0.7}}},
        {"CIPixellate", kCICategoryStylize, "inputImage inputCenter inputScale", {{"inputScale", 8}}},
        {"CICrystallize", kCICategoryStylize, "inputImage inputCenter inputRadius", {{"inputRadius", 20}}},
        {"CIEdges", kCICategoryStylize, "inputImage inputIntensity", {{"inputIntensity", 1}}},
        {"CIBloom", kCICategoryStylize, "inputImage inputRadius inputIntensity", {{"inputRadius", 10}, {"inputIntensity", 0.5}}},
        {"CIGloom", kCICategoryStylize, "inputImage inputRadius inputIntensity", {{"inputRadius", 10}, {"inputIntensity", 0.5}}},
        {"CIAffineTile", kCICategoryTileEffect, "inputImage inputTransform", {}},
        {"CIKaleidoscope", kCICategoryTileEffect, "inputImage inputCount inputCenter inputAngle", {{"inputCount", 6}, {"inputAngle", 0}}},
    };
    for (const Entry &e : table) {
        SCOPED_TRACE(e.name);
        const FilterPtr f = Filter::filterWithNameAndDefaults(e.name);
        ASSERT_NE(f, nullptr);
        // Membership is checked from both sides, the filter's own list of categories and the
        // registry's list for that category, since callers may use either.
        EXPECT_TRUE(f->categories().contains(e.category));
        EXPECT_TRUE(Filter::filterNamesInCategory(e.category).contains(e.name));
        // Skipping empty parts makes a text without words an empty list. A plain split would give
        // a list with one empty entry, which could never match a filter that has no inputs.
        QStringList want = QString::fromLatin1(e.inputs).split(' ', Qt::SkipEmptyParts), got = f->inputKeys();
        want.sort();
        got.sort();
        EXPECT_EQ(got, want);
        const QVariantMap attrs = f->attributes();
        EXPECT_FALSE(attrs.value(kCIAttributeFilterDisplayName).toString().isEmpty());
        EXPECT_FALSE(attrs.value(kCIAttributeDescription).toString().isEmpty());
        for (const auto &[key, def] : e.defaults) {
            const QVariantMap a = attrs.value(key).toMap();
            // The default is read twice, from the description and from the stored value, so the
            // two cannot drift apart. The narrow tolerance also means defaults need double
            // precision: 1.3 kept as a float would be about 1.29999995, which is off by far more
            // than 1e-9.
            EXPECT_NEAR(a.value(kCIAttributeDefault).toDouble(), def, 1e-9) << key;
            EXPECT_NEAR(f->value(key).toDouble(), def, 1e-9) << key;
            // Sliders lie inside the hard range, and the default inside the sliders' range.
            if (a.contains(kCIAttributeSliderMin)) {
                // Runs only for inputs that declare a slider minimum. Any of the other limits
                // missing from the map would read as 0 here, because an invalid variant converts
                // to 0.
                EXPECT_LE(a.value(kCIAttributeMin).toDouble(), a.value(kCIAttributeSliderMin).toDouble()) << key;
                EXPECT_GE(a.value(kCIAttributeMax).toDouble(), a.value(kCIAttributeSliderMax).toDouble()) << key;
                EXPECT_GE(def, a.value(kCIAttributeSliderMin).toDouble()) << key;
                EXPECT_LE(def, a.value(kCIAttributeSliderMax).toDouble()) << key;
            }
        }
        // Every input of a transition has its time; without both images there is no output.
        if (e.category == kCICategoryTransition) {
            EXPECT_EQ(attrs.value("inputTime").toMap().value(kCIAttributeType).toString(), kCIAttributeTypeTime);
            // Only the first image is given. The target stays unset because the lookup with
            // defaults stores no images, so a transition must answer with a null image and not
            // pass the single picture through.
            EXPECT_TRUE(f->setValue("inputImage", QVariant::fromValue(solid(4, 4, {1, 0, 0, 1}))));
            EXPECT_TRUE(f->outputImage().isNull());
        }
    }
}
