<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Description</name>
    <message>
        <source>TQBlurEdgesFilterDescription</source>
        <translation>Softens the edges of the picture.</translation>
    </message>
    <message>
        <source>Blur Edges</source>
        <translation>Blur Edges</translation>
    </message>
    <message>
        <source>Radius</source>
        <translation>Radius</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
</context>
</TS>
