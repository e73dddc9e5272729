<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Description</name>
    <message>
        <source>TQBlurCircleFilterDescription</source>
        <translation>Keeps a circle sharp and blurs the picture around it.</translation>
    </message>
    <message>
        <source>Blur Circle</source>
        <translation>Blur Circle</translation>
    </message>
    <message>
        <source>Inner Radius</source>
        <translation>Inner Radius</translation>
    </message>
    <message>
        <source>Outer Radius</source>
        <translation>Outer Radius</translation>
    </message>
    <message>
        <source>Center</source>
        <translation>Center</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
</context>
</TS>
