<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Errors</name>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.4.Description</source>
        <translation>The file could not be found.</translation>
    </message>
</context>
</TS>
