/* Following what the applet shows, from outside the module: after each
 * expose of the applet's window the host reads the widgets in the applet's
 * GtkFixed (the two text labels through the module's
 * text_view_label_dup_text, the GTK labels and images directly) and prints
 * what changed. Exposes come after every change that shows, and changes
 * that are replaced before they are drawn were never seen, so they are not
 * printed either. */
#include "home.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace home {

namespace {

gint64 start_time = g_get_monotonic_time ();

/* The lyric area's prompts: indices 0, 1, 2, 4, 6, 7, 9 and 10. */
const guint LYRIC_PROMPTS = 0x6d7;

bool
image_shown (GtkWidget *image)
{
  return gtk_image_get_storage_type (GTK_IMAGE (image)) != GTK_IMAGE_EMPTY;
}

/* A label's text; a label that holds only blanks (as the applet's ad
 * labels do before their first text) reads as empty. */
std::string
label_text (GtkWidget *label)
{
  const gchar *text = gtk_label_get_text (GTK_LABEL (label));
  if (!text || text[strspn (text, " ")] == '\0')
    return "";
  return text;
}

} // namespace

void
print_line (const char *subject, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *rest = g_strdup_vprintf (format, args);
  va_end (args);
  double seconds = double (g_get_monotonic_time () - start_time) / G_USEC_PER_SEC;
  std::printf ("%.1f %s%s%s\n", seconds, subject, *rest ? " " : "", rest);
  std::fflush (stdout);
  g_free (rest);
}

std::string
quoted (const char *text)
{
  std::string out = "'";
  for (const char *p = text ? text : ""; *p; p++) {
    switch (*p) {
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    default: out += *p;
    }
  }
  return out + "'";
}

bool
AppletWatch::attach (GtkWidget *applet, const Module *module)
{
  applet_ = applet;
  module_ = module;
  GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (applet));
  GList *children = fixed && GTK_IS_FIXED (fixed)
                        ? gtk_container_get_children (GTK_CONTAINER (fixed))
                        : nullptr;
  /* The lyric labels, the arrows, the ad heading and text, the ad picture,
   * then the tap areas. */
  GtkWidget *w[7] = {};
  guint n = 0;
  for (GList *l = children; l && n < 7; l = l->next)
    w[n++] = GTK_WIDGET (l->data);
  g_list_free (children);
  GType label_type = module->label_type ();
  bool ok = n == 7 && G_TYPE_CHECK_INSTANCE_TYPE (w[0], label_type) &&
            G_TYPE_CHECK_INSTANCE_TYPE (w[1], label_type) && GTK_IS_IMAGE (w[2]) &&
            GTK_IS_IMAGE (w[3]) && GTK_IS_LABEL (w[4]) && GTK_IS_LABEL (w[5]) &&
            GTK_IS_IMAGE (w[6]);
  if (!ok) {
    std::fprintf (stderr, "cantilo-home: the applet's widgets are not laid out as this host "
                          "knows them\n");
    return false;
  }
  lyrics_ = w[0];
  next_line_ = w[1];
  back_arrow_ = w[2];
  forward_arrow_ = w[3];
  ad_header_ = w[4];
  ad_text_ = w[5];
  ad_image_ = w[6];
  g_signal_connect_after (applet, "expose-event", G_CALLBACK (on_expose), this);
  return true;
}

gboolean
AppletWatch::on_expose (GtkWidget *, GdkEventExpose *, gpointer self)
{
  static_cast<AppletWatch *> (self)->check ();
  return FALSE;
}

void
AppletWatch::check ()
{
  bool changed = false;
  std::string now = read_presentation ();
  if (now != presentation_) {
    presentation_ = now;
    print_line ("applet", "%s", now.c_str ());
    changed = true;
  }
  now = read_lyrics ();
  if (now != lyrics_line_) {
    lyrics_line_ = now;
    print_line ("applet", "%s", now.c_str ());
    changed = true;
  }
  now = read_ad ();
  if (now != ad_line_) {
    ad_line_ = now;
    print_line ("applet", "%s", now.c_str ());
    changed = true;
  }
  if (changed && on_change)
    on_change (on_change_data);
}

std::string
AppletWatch::read_presentation ()
{
  return module_->is_hidden (applet_) ? "hidden" : "shown";
}

/* "prompt 'TEXT'" for a prompt of the lyric area on its own; otherwise
 * "line 'TEXT'", with " next 'TEXT'" for the next synced line and
 * " arrows back,forward" (or one of them) for the arrows on show. A lyric
 * line that reads exactly like a prompt is taken for one. */
std::string
AppletWatch::read_lyrics ()
{
  gchar *text = module_->dup_text (lyrics_);
  gchar *next = module_->dup_text (next_line_);
  bool back = image_shown (back_arrow_);
  bool forward = image_shown (forward_arrow_);

  bool prompt = false;
  for (guint i = 0; i < 11 && !back && !forward && !*next; i++)
    prompt = prompt || ((LYRIC_PROMPTS >> i & 1) && g_strcmp0 (text, module_->prompts[i]) == 0);

  std::string out = (prompt ? "prompt " : "line ") + quoted (text);
  if (!prompt && *next)
    out += " next " + quoted (next);
  if (back || forward)
    out += std::string (" arrows ") + (back ? "back" : "") + (back && forward ? "," : "") +
           (forward ? "forward" : "");
  g_free (text);
  g_free (next);
  return out;
}

/* "ad text 'TEXT'" under the heading, "ad image WxH at X,Y" for a
 * picture, "ad prompt 'TEXT'" for a prompt of the ad line, "ad none". */
std::string
AppletWatch::read_ad ()
{
  std::string header = label_text (ad_header_);
  std::string text = label_text (ad_text_);
  if (!header.empty ())
    return "ad text " + quoted (text.c_str ());
  if (image_shown (ad_image_)) {
    GtkWidget *fixed = gtk_widget_get_parent (ad_image_);
    gint x = 0, y = 0;
    gtk_container_child_get (GTK_CONTAINER (fixed), ad_image_, "x", &x, "y", &y, nullptr);
    GtkImage *image = GTK_IMAGE (ad_image_);
    gint width = -1, height = -1;
    switch (gtk_image_get_storage_type (image)) {
    case GTK_IMAGE_PIXBUF:
      width = gdk_pixbuf_get_width (gtk_image_get_pixbuf (image));
      height = gdk_pixbuf_get_height (gtk_image_get_pixbuf (image));
      break;
    case GTK_IMAGE_ANIMATION:
      width = gdk_pixbuf_animation_get_width (gtk_image_get_animation (image));
      height = gdk_pixbuf_animation_get_height (gtk_image_get_animation (image));
      break;
    default:
      break;
    }
    gchar *where = width < 0 ? g_strdup_printf ("(unreadable) at %d,%d", x, y)
                             : g_strdup_printf ("%dx%d at %d,%d", width, height, x, y);
    std::string out = std::string ("ad image ") + where;
    g_free (where);
    return out;
  }
  if (!text.empty ())
    return "ad prompt " + quoted (text.c_str ());
  return "ad none";
}

} // namespace home
