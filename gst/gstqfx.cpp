// The GStreamer element qfx: quorvalith-fx effects on every frame of a video, in place.
//
//   effects  a chain in qfx's own syntax ("bloom:sigma=6 vignette film_grain:amount=0.1"), parsed
//            when set, with qfx's error texts; a change while playing applies from the next frame
//   threads  threads of each effect: 0 (default) every core, 1 the serial call
//   animate  on (default): the seeds of film_grain and glitch_displacement advance by one each frame
//            (counted from the start of the stream), so the grain moves; off: every frame the same
//
// Formats BGRA and BGRx (the library's word order in memory) and RGBA and RGBx (R and B swapped on
// the way in and back); straight alpha is premultiplied for the effects and converted back, exactly
// as qfx does for files; the x byte counts as opaque. A bad chain or a failed effect is an error
// message on the bus and stops the stream.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frames.hpp"

#if G_BYTE_ORDER != G_LITTLE_ENDIAN
#error "the element maps GStreamer's byte orders to the library's words on little-endian machines"
#endif

GST_DEBUG_CATEGORY_STATIC(qfx_debug);
#define GST_CAT_DEFAULT qfx_debug

namespace {

using Chain = std::vector<qfx_cli::Step>;

// What the properties set; read under `lock` by the streaming thread once per frame.
struct Settings {
    std::mutex lock;
    std::string effects;                                           // as set
    std::shared_ptr<const Chain> chain = std::make_shared<Chain>();  // the last chain that parsed
    std::string error;    // why `effects` did not parse; empty when it did
    bool reported = false;  // `error` is on the bus already
    int threads = 0;
    bool animate = true;
    uint64_t frame = 0;  // frames since the stream started
};

}  // namespace

G_BEGIN_DECLS

#define GST_TYPE_QFX (gst_qfx_get_type())
G_DECLARE_FINAL_TYPE(GstQfx, gst_qfx, GST, QFX, GstVideoFilter)

struct _GstQfx {
    GstVideoFilter parent;
    Settings* settings;
};

G_END_DECLS

G_DEFINE_TYPE(GstQfx, gst_qfx, GST_TYPE_VIDEO_FILTER)

GST_ELEMENT_REGISTER_DEFINE(qfx, "qfx", GST_RANK_NONE, GST_TYPE_QFX)

namespace {

enum { PROP_0, PROP_EFFECTS, PROP_THREADS, PROP_ANIMATE };

constexpr int max_threads = 1024;

// A chain error to post (once), taken under the lock and posted after it is released, so that a
// bus handler may read the properties.
struct ChainError {
    bool failed = false;
    std::string post;  // the message, when not on the bus yet
    std::string effects;
};

ChainError take_chain_error(Settings& s) {
    ChainError e;
    e.failed = !s.error.empty();
    if (e.failed && !s.reported) {
        s.reported = true;
        e.post = s.error;
        e.effects = s.effects;
    }
    return e;
}

// Posts the error if there is one to post; true when the chain failed.
bool post(GstQfx* self, const ChainError& e) {
    if (!e.post.empty())
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", e.post.c_str()), ("effects=\"%s\"", e.effects.c_str()));
    return e.failed;
}

void set_effects(GstQfx* self, const char* text) {
    Settings& s = *self->settings;
    std::shared_ptr<const Chain> chain;
    std::string error;
    try {
        chain = std::make_shared<const Chain>(qfx_cli::parse_chain(text != nullptr ? text : ""));
    } catch (const std::exception& e) {
        error = e.what();
    }
    bool empty = false;
    ChainError report;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.effects = text != nullptr ? text : "";
        s.error = error;
        s.reported = false;
        if (chain) s.chain = chain;
        empty = error.empty() && s.chain->empty();
        // In a pipeline the error goes to the bus at once; otherwise when the stream starts.
        if (GstBus* bus = gst_element_get_bus(GST_ELEMENT(self))) {
            gst_object_unref(bus);
            report = take_chain_error(s);
        }
    }
    post(self, report);
    // No effects: buffers pass untouched.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), empty);
}

void gst_qfx_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstQfx* self = GST_QFX(object);
    Settings& s = *self->settings;
    switch (id) {
    case PROP_EFFECTS: set_effects(self, g_value_get_string(value)); break;
    case PROP_THREADS: {
        std::lock_guard<std::mutex> guard(s.lock);
        s.threads = g_value_get_int(value);
        break;
    }
    case PROP_ANIMATE: {
        std::lock_guard<std::mutex> guard(s.lock);
        s.animate = g_value_get_boolean(value) != FALSE;
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void gst_qfx_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    Settings& s = *GST_QFX(object)->settings;
    std::lock_guard<std::mutex> guard(s.lock);
    switch (id) {
    case PROP_EFFECTS: g_value_set_string(value, s.effects.c_str()); break;
    case PROP_THREADS: g_value_set_int(value, s.threads); break;
    case PROP_ANIMATE: g_value_set_boolean(value, s.animate ? TRUE : FALSE); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void gst_qfx_finalize(GObject* object) {
    delete GST_QFX(object)->settings;
    G_OBJECT_CLASS(gst_qfx_parent_class)->finalize(object);
}

gboolean gst_qfx_start(GstBaseTransform* transform) {
    GstQfx* self = GST_QFX(transform);
    ChainError report;
    {
        std::lock_guard<std::mutex> guard(self->settings->lock);
        self->settings->frame = 0;
        report = take_chain_error(*self->settings);
    }
    return post(self, report) ? FALSE : TRUE;
}

qfx_cli::Layout layout_of(GstVideoFormat format) {
    switch (format) {
    case GST_VIDEO_FORMAT_BGRx: return qfx_cli::Layout::bgrx;
    case GST_VIDEO_FORMAT_RGBA: return qfx_cli::Layout::rgba;
    case GST_VIDEO_FORMAT_RGBx: return qfx_cli::Layout::rgbx;
    default: return qfx_cli::Layout::bgra;
    }
}

GstFlowReturn gst_qfx_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
    GstQfx* self = GST_QFX(filter);
    Settings& s = *self->settings;
    std::shared_ptr<const Chain> chain;
    qfx_cli::FrameSettings settings;
    uint64_t number = 0;
    ChainError report;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        report = take_chain_error(s);
        chain = s.chain;
        settings.threads = s.threads;
        settings.animate = s.animate;
        number = s.frame++;
    }
    if (post(self, report)) return GST_FLOW_ERROR;
    const std::string error = qfx_cli::apply_to_frame(
        *chain, static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
        GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0),
        layout_of(GST_VIDEO_FRAME_FORMAT(frame)), number, settings);
    if (!error.empty()) {
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", error.c_str()), ("frame %" G_GUINT64_FORMAT, number));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

}  // namespace

static void gst_qfx_class_init(GstQfxClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = gst_qfx_set_property;
    object_class->get_property = gst_qfx_get_property;
    object_class->finalize = gst_qfx_finalize;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, PROP_EFFECTS,
        g_param_spec_string("effects", "Effects",
                            "Effect chain in qfx's syntax, such as \"bloom:sigma=6 vignette film_grain:amount=0.1\" "
                            "(qfx list names every effect and parameter)",
                            "", flags));
    g_object_class_install_property(
        object_class, PROP_THREADS,
        g_param_spec_int("threads", "Threads", "Threads of each effect: 0 every core, 1 the serial call", 0,
                         max_threads, 0, flags));
    g_object_class_install_property(
        object_class, PROP_ANIMATE,
        g_param_spec_boolean("animate", "Animate",
                             "Seeds of film_grain and glitch_displacement advance with the frame number", TRUE,
                             flags));

    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "quorvalith-fx effects", "Filter/Effect/Video",
                                          "Bloom, film grain, scanlines, glitch, vignette and the other "
                                          "quorvalith-fx effects on every frame",
                                          "quorvalith-fx");
    GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ BGRA, BGRx, RGBA, RGBx }"));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GST_BASE_TRANSFORM_CLASS(klass)->start = gst_qfx_start;
    GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = gst_qfx_transform_frame_ip;
}

static void gst_qfx_init(GstQfx* self) {
    self->settings = new Settings;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qfx_debug, "qfx", 0, "quorvalith-fx effects");
    return GST_ELEMENT_REGISTER(qfx, plugin);
}

#define PACKAGE "quorvalith-fx"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qfx, "quorvalith-fx effects on video frames", plugin_init,
                  QFX_GST_VERSION, "MIT/X11", "quorvalith-fx", "https://quorvalith-fx.invalid/")
