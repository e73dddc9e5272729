/*
 * Forwards filter graph calls to libavfilter through a table of function pointers that is filled
 * on first use. Each wrapper that needs the library asks functions() for the table and answers
 * null, an error code or a zero time base when there is none. The two free functions test their
 * argument first, so cleaning up after a graph that was never made does not load the library.
 */
#include "Platform/Media/FilterGraphLibrary.h"

#include <QtGlobal>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version.h>
#include <libavutil/error.h>
}

#include <cerrno>

#include <dlfcn.h>

namespace tq::media::filtergraph {
namespace {

// The library these headers describe, by its run-time name.
constexpr const char *kLibraryName = "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);
// A negative AVERROR value, so callers that test for a status below zero treat a missing library
// like any other FFmpeg failure.
constexpr int kUnavailable = AVERROR(ENOSYS);

// The functions the decoders use, bound once.
struct Functions {
    // decltype takes each pointer's type from FFmpeg's own declaration, so signatures cannot drift
    // from the headers. Its operand is not evaluated, so naming the function here creates no
    // link-time reference to the library.
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_get_by_name) getByName = nullptr;
    decltype(&avfilter_graph_create_filter) createFilter = nullptr;
    decltype(&avfilter_link) link = nullptr;
    decltype(&avfilter_graph_config) graphConfig = nullptr;
    decltype(&avfilter_graph_parse_ptr) graphParse = nullptr;
    decltype(&avfilter_inout_alloc) inOutAlloc = nullptr;
    decltype(&avfilter_inout_free) inOutFree = nullptr;
    decltype(&av_buffersrc_add_frame) addFrame = nullptr;
    decltype(&av_buffersink_get_frame) getFrame = nullptr;
    decltype(&av_buffersink_get_time_base) sinkTimeBase = nullptr;
};

// Stores the address in `function` and tells whether it was found, so that calls can be chained
// with && and stop at the first missing name.
template <typename Function>
bool bind(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        qWarning("%s has no %s", kLibraryName, name);
    return function != nullptr;
}

// Loaded on first use (thread-safe: decoders build graphs on their own threads); null when the
// library or one of its functions is missing. The library stays loaded for the process's life.
const Functions *functions()
{
    // The static's initializer runs once, and its result is kept even when it is null: after a
    // failed load, later calls answer null at once without trying again or repeating the warning.
    static const Functions *const loaded = []() -> const Functions * {
        // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load
        // instead of a later call in the middle of decoding. RTLD_LOCAL keeps its symbols out of
        // the lookups of libraries loaded afterwards.
        void *library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            qWarning("Filter graphs are unavailable: %s", dlerror());
            return nullptr;
        }
        // Static because the returned pointer outlives the lambda. When a name is missing the
        // table stays partly filled, but null is returned, so callers never meet a null entry.
        static Functions bound;
        const bool ok = bind(library, "avfilter_graph_alloc", bound.graphAlloc) && bind(library, "avfilter_graph_free", bound.graphFree)
                        && bind(library, "avfilter_get_by_name", bound.getByName)
                        && bind(library, "avfilter_graph_create_filter", bound.createFilter) && bind(library, "avfilter_link", bound.link)
                        && bind(library, "avfilter_graph_config", bound.graphConfig)
                        && bind(library, "avfilter_graph_parse_ptr", bound.graphParse)
                        && bind(library, "avfilter_inout_alloc", bound.inOutAlloc) && bind(library, "avfilter_inout_free", bound.inOutFree)
                        && bind(library, "av_buffersrc_add_frame", bound.addFrame)
                        && bind(library, "av_buffersink_get_frame", bound.getFrame)
                        && bind(library, "av_buffersink_get_time_base", bound.sinkTimeBase);
        return ok ? &bound : nullptr;
    }();
    return loaded;
}

} // namespace

bool available()
{
    // Has the side effect of loading the library when nothing has done so yet.
    return functions() != nullptr;
}

AVFilterGraph *allocGraph()
{
    const Functions *f = functions();
    return f ? f->graphAlloc() : nullptr;
}

void freeGraph(AVFilterGraph **graph)
{
    // Graphs exist only once the library is loaded.
    if (graph && *graph)
        functions()->graphFree(graph);
}

const AVFilter *filterByName(const char *name)
{
    const Functions *f = functions();
    return f ? f->getByName(name) : nullptr;
}

int createFilter(AVFilterContext **filter, const AVFilter *type, const char *name, const char *arguments, AVFilterGraph *graph)
{
    const Functions *f = functions();
    return f ? f->createFilter(filter, type, name, arguments, nullptr, graph) : kUnavailable;
}

int link(AVFilterContext *source, unsigned sourcePad, AVFilterContext *destination, unsigned destinationPad)
{
    const Functions *f = functions();
    return f ? f->link(source, sourcePad, destination, destinationPad) : kUnavailable;
}

int configure(AVFilterGraph *graph)
{
    const Functions *f = functions();
    return f ? f->graphConfig(graph, nullptr) : kUnavailable;
}

int parse(AVFilterGraph *graph, const char *description, AVFilterInOut **inputs, AVFilterInOut **outputs)
{
    const Functions *f = functions();
    return f ? f->graphParse(graph, description, inputs, outputs, nullptr) : kUnavailable;
}

AVFilterInOut *allocInOut()
{
    const Functions *f = functions();
    return f ? f->inOutAlloc() : nullptr;
}

void freeInOut(AVFilterInOut **inOut)
{
    // As in freeGraph, a non-null list can only have come from the loaded library, so the table
    // needs no null test here.
    if (inOut && *inOut)
        functions()->inOutFree(inOut);
}

int addFrame(AVFilterContext *source, AVFrame *frame)
{
    const Functions *f = functions();
    return f ? f->addFrame(source, frame) : kUnavailable;
}

int getFrame(AVFilterContext *sink, AVFrame *frame)
{
    const Functions *f = functions();
    return f ? f->getFrame(sink, frame) : kUnavailable;
}

AVRational sinkTimeBase(const AVFilterContext *sink)
{
    const Functions *f = functions();
    // Zero over one keeps the denominator valid: converting it to a number gives 0 rather than a
    // division by zero.
    return f ? f->sinkTimeBase(sink) : AVRational{0, 1};
}

} // namespace tq::media::filtergraph
