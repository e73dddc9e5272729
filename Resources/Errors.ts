<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Errors</name>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.4.Description</source>
        <translation>The file could not be found.</translation>
    </message>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.4.FailureReason</source>
        <translation>A file or a program that Scenira needs is missing or has been moved.</translation>
    </message>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.4.RecoverySuggestion</source>
        <translation>Check that the file is where it was, or reinstall Scenira.</translation>
    </message>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.256.Description</source>
        <translation>A component of Scenira failed.</translation>
    </message>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.256.FailureReason</source>
        <translation>A program or plug-in could not be loaded, launched or reached.</translation>
    </message>
    <message>
        <source>org.scenira.Scenira.ErrorDomain.256.RecoverySuggestion</source>
        <translation>Try again. If the problem persists, reinstall Scenira.</translation>
    </message>
</context>
</TS>
