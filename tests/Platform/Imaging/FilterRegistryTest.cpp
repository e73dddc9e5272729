#include "ImagingTestSupport.h"

#include "Platform/Imaging/Filter.h"

#include <gtest/gtest.h>

using namespace tq;
using namespace tq::test;

TEST(FilterRegistry, FiltersByNameWithOrderedInputsAndAttributes)
{
    EXPECT_EQ(Filter::filterWithName("NoSuchFilter"), nullptr);
    const FilterPtr blur = Filter::filterWithName("CIGaussianBlur");
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->name(), "CIGaussianBlur");
    EXPECT_EQ(blur->inputKeys(), (QStringList{"inputImage", "inputRadius"}));
    EXPECT_EQ(blur->outputKeys(), QStringList{"outputImage"});
    const QVariantMap attrs = blur->attributes();
    EXPECT_EQ(attrs.value(kCIAttributeFilterName).toString(), "CIGaussianBlur");
    EXPECT_EQ(attrs.value(kCIAttributeFilterDisplayName).toString(), "Gaussian Blur");
    EXPECT_TRUE(attrs.value(kCIAttributeFilterCategories).toStringList().contains(kCICategoryBlur));
    const QVariantMap radius = attrs.value("inputRadius").toMap();
    EXPECT_EQ(radius.value(kCIAttributeClass).toString(), "NSNumber");
    EXPECT_EQ(radius.value(kCIAttributeType).toString(), kCIAttributeTypeDistance);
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
    EXPECT_FALSE(f->value("inputIntensity").isValid());
    f->setDefaults();
    EXPECT_DOUBLE_EQ(f->value("inputIntensity").toDouble(), 1.0);
    EXPECT_EQ(f->value("inputColor").value<Color>(), Color(0.6f, 0.45f, 0.3f, 1));
    QString error;
    EXPECT_FALSE(f->setValue("inputIntensity", QString("0.5"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(f->setValue("inputColor", QVariant::fromValue(Vector{1, 2, 3})));
    EXPECT_FALSE(f->setValue("inputImage", 3.0));
    EXPECT_FALSE(f->setValue("inputNothing", 3.0, &error));
    EXPECT_TRUE(f->setValue("inputIntensity", 0.25));
    EXPECT_TRUE(f->setValue("inputIntensity", 1)); // ints are numbers too
    EXPECT_DOUBLE_EQ(f->value("inputIntensity").toDouble(), 1.0);
    // No image: no output.
    EXPECT_FALSE(f->value("outputImage").isValid());
    EXPECT_TRUE(f->setValue("inputImage", QVariant::fromValue(solid(2, 2, {0.5f, 0.5f, 0.5f, 1}))));
    EXPECT_TRUE(f->value("outputImage").isValid());
    // Unsetting with an invalid value.
    EXPECT_TRUE(f->setValue("inputImage", QVariant()));
    EXPECT_TRUE(f->outputImage().isNull());
}

TEST(FilterRegistry, ClonesAreIndependent)
{
    const FilterPtr a = Filter::filterWithNameAndDefaults("CIExposureAdjust");
    a->setValue("inputEV", 1.0);
    const FilterPtr b = a->clone();
    b->setValue("inputEV", -1.0);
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
    EXPECT_GE(Filter::filterNamesInCategory({}).size(), 70);
    EXPECT_EQ(Filter::localizedNameForCategory(kCICategoryDistortionEffect), "Distortion");
    EXPECT_EQ(Filter::localizedNameForCategory("Transparency"), "Transparency");
    EXPECT_EQ(Filter::localizedNameForFilterName("CIBoxBlur"), "Box Blur");
    EXPECT_EQ(displayNameForInputKey("inputBackgroundImage"), "Background Image");
}

TEST(FilterRegistry, EveryFilterDescribesEveryInput)
{
    for (const QString &name : Filter::filterNamesInCategory({})) {
        const FilterPtr f = Filter::filterWithNameAndDefaults(name);
        ASSERT_NE(f, nullptr) << name.toStdString();
        for (const QString &key : f->inputKeys()) {
            const QVariantMap a = f->attributes().value(key).toMap();
            EXPECT_FALSE(a.value(kCIAttributeClass).toString().isEmpty()) << name.toStdString() << " " << key.toStdString();
            EXPECT_FALSE(a.value(kCIAttributeDisplayName).toString().isEmpty());
            if (a.value(kCIAttributeClass) != "CIImage") {
                EXPECT_TRUE(f->hasValue(key)) << name.toStdString() << " " << key.toStdString() << " has no default";
            }
        }
        // With every image input given, every filter makes an output whose extent is sane.
        for (const QString &key : f->inputKeys())
            if (f->attributes().value(key).toMap().value(kCIAttributeClass) == "CIImage")
                f->setValue(key, QVariant::fromValue(solid(20, 20, {0.5f, 0.25f, 0.125f, 1})));
        const Image out = f->outputImage();
        ASSERT_FALSE(out.isNull()) << name.toStdString();
        const Rendered r = renderLinear(out, {0, 0, 20, 20});
        for (float v : r.data)
            ASSERT_TRUE(std::isfinite(v)) << name.toStdString();
    }
}
