<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Localizable</name>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>An internal error happened.</source>
        <translation>An internal error happened.</translation>
    </message>
    <message>
        <source>The program may not work as it should. Save your document under a new name to keep your work without replacing the file you have, then quit and open it again.</source>
        <translation>The program may not work as it should. Save your document under a new name to keep your work without replacing the file you have, then quit and open it again.</translation>
    </message>
    <message>
        <source>TQArrowCanvasTool</source>
        <translation>Arrow</translation>
    </message>
    <message>
        <source>TQRectangleCanvasTool</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>TQOvalCanvasTool</source>
        <translation>Oval</translation>
    </message>
    <message>
        <source>TQLineCanvasTool</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>TQTextCanvasTool</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>TQZoomCanvasTool</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>%@ Settings</source>
        <translation>%@ Settings</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Export video</source>
        <translation>Export video</translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation>Compression:</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Width:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Height:</translation>
    </message>
    <message>
        <source>Scaling:</source>
        <translation>Scaling:</translation>
    </message>
    <message>
        <source>Fit within size</source>
        <translation>Fit within size</translation>
    </message>
    <message>
        <source>Letterbox</source>
        <translation>Letterbox</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>Frames per second:</source>
        <translation>Frames per second:</translation>
    </message>
    <message>
        <source>Key frame every:</source>
        <translation>Key frame every:</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Quality:</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>High</source>
        <translation>High</translation>
    </message>
    <message>
        <source>Best</source>
        <translation>Best</translation>
    </message>
    <message>
        <source>Data rate:</source>
        <translation>Data rate:</translation>
    </message>
    <message>
        <source>Sound</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>Export sound</source>
        <translation>Export sound</translation>
    </message>
    <message>
        <source>Format:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>Rate:</source>
        <translation>Rate:</translation>
    </message>
    <message>
        <source>Channels:</source>
        <translation>Channels:</translation>
    </message>
    <message>
        <source>Bit rate:</source>
        <translation>Bit rate:</translation>
    </message>
    <message>
        <source>Current</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source> kbit/s</source>
        <translation> kbit/s</translation>
    </message>
    <message>
        <source>%@ kHz</source>
        <translation>%@ kHz</translation>
    </message>
    <message>
        <source>H.264</source>
        <translation>H.264</translation>
    </message>
    <message>
        <source>MPEG-4 Video</source>
        <translation>MPEG-4 Video</translation>
    </message>
    <message>
        <source>ProRes 422</source>
        <translation>ProRes 422</translation>
    </message>
    <message>
        <source>Photo - JPEG</source>
        <translation>Photo - JPEG</translation>
    </message>
    <message>
        <source>PNG</source>
        <translation>PNG</translation>
    </message>
    <message>
        <source>Animation</source>
        <translation>Animation</translation>
    </message>
    <message>
        <source>AAC</source>
        <translation>AAC</translation>
    </message>
    <message>
        <source>Linear PCM</source>
        <translation>Linear PCM</translation>
    </message>
    <message>
        <source>Apple Lossless</source>
        <translation>Apple Lossless</translation>
    </message>
    <message>
        <source>opacity</source>
        <translation>Opacity</translation>
    </message>
    <message>
        <source>offset</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>angle</source>
        <translation>Angle</translation>
    </message>
    <message>
        <source>scale</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>visible</source>
        <translation>Visible</translation>
    </message>
    <message>
        <source>lineWidth</source>
        <translation>Line Width</translation>
    </message>
    <message>
        <source>strokeColor</source>
        <translation>Line Color</translation>
    </message>
    <message>
        <source>fillColor</source>
        <translation>Fill Color</translation>
    </message>
    <message>
        <source>size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>attributedString</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>bottomMargin</source>
        <translation>Bottom Margin</translation>
    </message>
    <message>
        <source>topMargin</source>
        <translation>Top Margin</translation>
    </message>
    <message>
        <source>leftMargin</source>
        <translation>Left Margin</translation>
    </message>
    <message>
        <source>rightMargin</source>
        <translation>Right Margin</translation>
    </message>
    <message>
        <source>characterRangeLocation</source>
        <translation>First Character</translation>
    </message>
    <message>
        <source>characterRangeLength</source>
        <translation>Number of Characters</translation>
    </message>
    <message>
        <source>frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>origin</source>
        <translation>Origin</translation>
    </message>
    <message>
        <source>cornerRoundness</source>
        <translation>Corner Roundness</translation>
    </message>
    <message>
        <source>startPoint</source>
        <translation>Start Point</translation>
    </message>
    <message>
        <source>endPoint</source>
        <translation>End Point</translation>
    </message>
    <message>
        <source>movieVolume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>Reveal in Finder</source>
        <translation>Show in Folder</translation>
    </message>
    <message>
        <source>Change clip name</source>
        <translation>Change clip name</translation>
    </message>
    <message>
        <source>Change track name</source>
        <translation>Change track name</translation>
    </message>
    <message>
        <source>Untitled Track</source>
        <translation>Untitled Track</translation>
    </message>
    <message>
        <source>Compositing of %1</source>
        <translation>Compositing of %1</translation>
    </message>
    <message>
        <source>No Attribute</source>
        <translation>No Attribute</translation>
    </message>
    <message>
        <source>Attribute</source>
        <translation>Attribute</translation>
    </message>
    <message>
        <source>Clip</source>
        <translation>Clip</translation>
    </message>
    <message>
        <source>Track</source>
        <translation>Track</translation>
    </message>
    <message>
        <source>Use video properties?</source>
        <translation>Use video properties?</translation>
    </message>
    <message>
        <source>Do you want to make the size and frame rate of the project to be the same as in this clip?</source>
        <translation>Do you want to make the size and frame rate of the project to be the same as in this clip?</translation>
    </message>
    <message>
        <source>No, leave them</source>
        <translation>No, leave them</translation>
    </message>
    <message>
        <source>Use Video Properties</source>
        <translation>Use Video Properties</translation>
    </message>
    <message>
        <source>Add Graphic</source>
        <translation>Add Graphic</translation>
    </message>
    <message>
        <source>Add Graphics</source>
        <translation>Add Graphics</translation>
    </message>
    <message>
        <source>Add Transition</source>
        <translation>Add Transition</translation>
    </message>
    <message>
        <source>Replace Transition</source>
        <translation>Replace Transition</translation>
    </message>
    <message>
        <source>Paste %@</source>
        <translation>Paste %@</translation>
    </message>
    <message>
        <source>%d clips</source>
        <translation>%d clips</translation>
    </message>
    <message>
        <source>Pasted image</source>
        <translation>Pasted image</translation>
    </message>
    <message>
        <source>Pasted text</source>
        <translation>Pasted text</translation>
    </message>
    <message>
        <source>Change keyframe time</source>
        <translation>Change keyframe time</translation>
    </message>
    <message>
        <source>Change Chapter time</source>
        <translation>Change Chapter time</translation>
    </message>
    <message>
        <source>Delete keyframe</source>
        <translation>Delete keyframe</translation>
    </message>
    <message>
        <source>Delete Chapter</source>
        <translation>Delete Chapter</translation>
    </message>
    <message>
        <source>h</source>
        <translation>h</translation>
    </message>
    <message>
        <source>m</source>
        <translation>m</translation>
    </message>
    <message>
        <source>s</source>
        <translation>s</translation>
    </message>
    <message>
        <source>Layer</source>
        <translation>Layer</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>The file is damaged.</source>
        <translation>The file is damaged.</translation>
    </message>
    <message>
        <source>The file is a document of another kind, or of a newer version of the program.</source>
        <translation>The file is a document of another kind, or of a newer version of the program.</translation>
    </message>
</context>
</TS>
