<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Description</name>
    <message>
        <source>TQAlphaFromHSBFilterDescription</source>
        <translation>Makes the pixels close to a key colour in hue, saturation and brightness transparent.</translation>
    </message>
    <message>
        <source>Alpha from HSB</source>
        <translation>Alpha from HSB</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
    <message>
        <source>Key Color</source>
        <translation>Key Color</translation>
    </message>
    <message>
        <source>Hue Tolerance</source>
        <translation>Hue Tolerance</translation>
    </message>
    <message>
        <source>Saturation Tolerance</source>
        <translation>Saturation Tolerance</translation>
    </message>
    <message>
        <source>Brightness Tolerance</source>
        <translation>Brightness Tolerance</translation>
    </message>
    <message>
        <source>Alpha Tolerance</source>
        <translation>Alpha Tolerance</translation>
    </message>
</context>
</TS>
