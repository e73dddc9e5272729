<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Description</name>
    <message>
        <source>TQPasspartourFilterDescription</source>
        <translation>Frames the picture with a mat of the chosen colour.</translation>
    </message>
    <message>
        <source>Passepartout</source>
        <translation>Passepartout</translation>
    </message>
    <message>
        <source>Frame Color</source>
        <translation>Frame Color</translation>
    </message>
    <message>
        <source>Image</source>
        <translation>Image</translation>
    </message>
</context>
</TS>
