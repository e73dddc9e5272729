#pragma once
// FFmpeg's filter graphs (libavfilter), loaded the first time a decoder builds a graph rather than
// at the program's start: the decoders need one only to deinterlace or to change the sound's tempo,
// while libavfilter brings some thirty libraries of its own (speech synthesis voices, linear
// algebra, Vulkan...) whose loading and symbol binding would otherwise delay every launch.
// Without the library a graph cannot be made: allocGraph and allocInOut answer null and the other
// calls an error code, which the decoders report as for any graph that fails. Internal.
#include <cstdint>   // FFmpeg's headers want UINT64_C and friends defined before them

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace tq::media::filtergraph {

// Whether libavfilter is loaded or can be (loads it).
bool available();

AVFilterGraph *allocGraph();
void freeGraph(AVFilterGraph **graph);   // null or a null graph: nothing to free, nothing loaded
const AVFilter *filterByName(const char *name);
int createFilter(AVFilterContext **filter, const AVFilter *type, const char *name, const char *arguments, AVFilterGraph *graph);
int link(AVFilterContext *source, unsigned sourcePad, AVFilterContext *destination, unsigned destinationPad);
int configure(AVFilterGraph *graph);
int parse(AVFilterGraph *graph, const char *description, AVFilterInOut **inputs, AVFilterInOut **outputs);
AVFilterInOut *allocInOut();
void freeInOut(AVFilterInOut **inOut);
int addFrame(AVFilterContext *source, AVFrame *frame);   // av_buffersrc_add_frame
int getFrame(AVFilterContext *sink, AVFrame *frame);     // av_buffersink_get_frame
AVRational sinkTimeBase(const AVFilterContext *sink);

} // namespace tq::media::filtergraph
