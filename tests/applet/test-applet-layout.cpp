/* The applet's widget tree, the status prompts, the lyric area and the ad
 * line, on real GTK widgets. */
#include "applet-fixture.h"
#include "hostile-pictures.h"

#include <glib/gstdio.h>
#include <memory>
#include <vector>

using namespace applet_test;

namespace {

// One expected child of the fixed container. Rows are matched to the real children by index, so
// the order of a table of these is part of what is checked.
struct Placed {
  const char *what;
  GType type;
  Pos pos;
  gint width, height; /* size request; -1 for natural */
};

// Returns the children in the order they were put into the fixed container. GTK allocates only the
// list, which is freed here; the widgets still belong to the container, so the pointers must not
// be unreferenced or outlive the applet.
std::vector<GtkWidget *>
children (CantiloAppletPrivate *priv)
{
  std::vector<GtkWidget *> out;
  GList *list = gtk_container_get_children (GTK_CONTAINER (priv->fixed));
  for (GList *l = list; l; l = l->next)
    out.push_back (GTK_WIDGET (l->data));
  g_list_free (list);
  return out;
}

// Adds nothing to the shared fixture; it names the suite and is the base of ThemeCopy.
class Layout : public AppletTest {};

TEST_F (Layout, WidgetTreeInOrderWithPositionsAndSizes)
{
  // Seven drawing widgets come first, then the five event boxes that take the taps. A widget added
  // to the applet needs its row at the same place here.
  const Placed expected[] = {
      {"lyrics label", text_view_label_get_type (), {12, 8}, 300, 66},
      {"next-line label", text_view_label_get_type (), {12, 82}, 238, 66},
      {"back arrow", GTK_TYPE_IMAGE, {80, 80}, -1, -1},
      {"forward arrow", GTK_TYPE_IMAGE, {180, 80}, -1, -1},
      {"ad header", GTK_TYPE_LABEL, {8, 156}, 300, 14},
      {"ad text", GTK_TYPE_LABEL, {8, 176}, 296, 20},
      {"ad image", GTK_TYPE_IMAGE, {8, 156}, -1, -1},
      {"lyrics tap", GTK_TYPE_EVENT_BOX, {12, 8}, 323, 66},
      {"back tap", GTK_TYPE_EVENT_BOX, {80, 80}, 48, 48},
      {"forward tap", GTK_TYPE_EVENT_BOX, {180, 80}, 48, 48},
      {"community tap", GTK_TYPE_EVENT_BOX, {260, 75}, 60, 60},
      {"ad tap", GTK_TYPE_EVENT_BOX, {8, 156}, 323, 54},
  };
  EXPECT_EQ (gtk_bin_get_child (GTK_BIN (applet)), priv->fixed);
  gint w, h;
  gtk_widget_get_size_request (priv->fixed, &w, &h);
  EXPECT_EQ (w, 323);
  EXPECT_EQ (h, 203);

  std::vector<GtkWidget *> kids = children (priv);
  // Must stop the test on a mismatch, because the loop below indexes expected by the child's
  // number.
  ASSERT_EQ (kids.size (), G_N_ELEMENTS (expected));
  // The private fields of the first seven children, in the same order. The event boxes are not
  // among them, so the loop compares identity only while i is below 7 and relies on type, position
  // and size for the rest.
  GtkWidget *fields[] = {priv->lyrics_label,     priv->next_line_label, priv->back_arrow_image,
                         priv->forward_arrow_image, priv->ad_header_label, priv->ad_text_label,
                         priv->ad_image};
  for (size_t i = 0; i < kids.size (); i++) {
    const Placed &e = expected[i];
    SCOPED_TRACE (e.what);
    if (i < G_N_ELEMENTS (fields)) {
      EXPECT_EQ (kids[i], fields[i]);
    }
    // An is-a test, so a subclass of the expected type would pass too.
    EXPECT_TRUE (G_TYPE_CHECK_INSTANCE_TYPE (kids[i], e.type));
    EXPECT_EQ (position (priv, kids[i]), e.pos);
    gtk_widget_get_size_request (kids[i], &w, &h);
    EXPECT_EQ (w, e.width);
    EXPECT_EQ (h, e.height);
    // This is the child's own flag, which does not depend on the toplevel being on screen.
    EXPECT_TRUE (gtk_widget_get_visible (kids[i]));
    if (e.type == GTK_TYPE_EVENT_BOX) {
      GtkEventBox *box = GTK_EVENT_BOX (kids[i]);
      // Without a visible window a box only takes input and paints nothing over the labels and
      // pictures that share its place.
      EXPECT_FALSE (gtk_event_box_get_visible_window (box));
      // True for the last child alone, the ad tap at index 11.
      EXPECT_EQ (gtk_event_box_get_above_child (box), i == kids.size () - 1);
      // GDK delivers button presses only to windows whose event mask asks for them.
      EXPECT_TRUE (gtk_widget_get_events (kids[i]) & GDK_BUTTON_PRESS_MASK);
    }
  }
  GtkLabel *ad_text = GTK_LABEL (priv->ad_text_label);
  EXPECT_EQ (gtk_label_get_width_chars (ad_text), 22);
  EXPECT_EQ (gtk_label_get_ellipsize (ad_text), PANGO_ELLIPSIZE_END);
}

TEST_F (Layout, StartsHiddenWaitingForPlayback)
{
  EXPECT_TRUE (priv->hidden);
  EXPECT_TRUE (priv->back_arrow_hidden);
  EXPECT_TRUE (priv->forward_arrow_hidden);
  EXPECT_FALSE (priv->on_current_desktop);
  EXPECT_EQ (priv->display_state, 0);
  // Zero means that no background picture has been built yet; an expose turns it into 1 for the
  // translucent picture or 2 for the plain one.
  EXPECT_EQ (priv->background_variant, 0);
  EXPECT_NE (priv->controller, nullptr);
  // The controller points back at the applet that made it, since it reports through the applet's
  // update functions.
  EXPECT_EQ (priv->controller->applet, applet);
  EXPECT_EQ (priv->controller->state, CANTILO_CONTROLLER_IDLE);
  EXPECT_EQ (label_text (priv->lyrics_label), "Waiting for playback");
  EXPECT_STREQ (osso_control_get_last_application (), "cantilo_applet");
  EXPECT_STREQ (osso_control_get_last_version (), "1.0");
  // An app-paintable window gets no default background from GTK, which leaves the painting to the
  // applet's own expose handler.
  EXPECT_TRUE (gtk_widget_get_app_paintable (GTK_WIDGET (applet)));
}

TEST_F (Layout, PromptTable)
{
  // The position in the table is the number passed to cantilo_applet_update_status. Two texts
  // occur twice because the index also picks the area: 2 and 4 go to the lyric area, 3 and 5 to
  // the ad line.
  const char *texts[] = {"Waiting for playback",     "Retrieving song information ...",
                         "No connection",            "No connection",
                         "Service unavailable",      "Service unavailable",
                         "Can't synchronize lyrics", "Retrieving lyrics ...",
                         "Retrieving ads ...",       "No lyrics available",
                         "Connecting ..."};
  for (guint i = 0; i < G_N_ELEMENTS (texts); i++)
    EXPECT_STREQ (g_cantilo_prompts[i], texts[i]) << i;
}

/* Lyric-area prompts: centred, white, escaped; arrows and the next line
 * go, an ad stays. Ad-line prompts: the ad goes, the prompt takes the ad
 * text's label at (18, 166), the lyric area stays. */
TEST_F (Layout, EachPromptInItsArea)
{
  for (guint index = 0; index < 11; index++) {
    SCOPED_TRACE (index);
    // Bit n of the mask is set when prompt n belongs to the lyric area. 0x6d7 has bits 0, 1, 2, 4,
    // 6, 7, 9 and 10 set, which leaves 3, 5 and 8 for the ad line. For example 0x6d7 >> 7 is 13,
    // odd, so prompt 7 is a lyric-area one; 0x6d7 >> 8 is 6, even, so prompt 8 is not.
    bool lyric_area = (0x6d7u >> index) & 1;
    // Brings each round to the same state whatever the previous prompt left behind: the text
    // "line", both arrows shown by the final state 1, and a text ad. The ad-line branch below
    // depends on finding that line and the back arrow untouched.
    cantilo_applet_update_song_sync_lyrics (applet, "line", "next");
    cantilo_applet_update_song_unsync_lyrics (applet, "line", 1);
    cantilo_applet_update_song_sync_lyrics (applet, "line", "next");
    cantilo_applet_update_text_ads (applet, "An ad");
    cantilo_applet_update_song_unsync_lyrics (applet, "line", 1);

    cantilo_applet_update_status (applet, index);
    TextViewLabelPrivate *lp = text_view_label_get_private (TEXT_VIEW_LABEL (priv->lyrics_label));
    if (lyric_area) {
      EXPECT_EQ (label_text (priv->lyrics_label), g_cantilo_prompts[index]);
      // Built with the escaping printf because prompt 6 contains an apostrophe, which appears as
      // an entity in the markup. The string is newly allocated and freed after the comparison.
      gchar *expected = g_markup_printf_escaped (
          "<span font_desc=\"Nokia Sans 13\" foreground=\"white\">%s</span>",
          g_cantilo_prompts[index]);
      EXPECT_STREQ (lp->pending_text, expected);
      g_free (expected);
      EXPECT_EQ (lp->left_align, 0);
      EXPECT_EQ (lp->top_align, 0);
      EXPECT_TRUE (priv->back_arrow_hidden && priv->forward_arrow_hidden);
      // The flag and the picture have to agree: a hidden arrow's image widget holds no picture.
      EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->back_arrow_image)), GTK_IMAGE_EMPTY);
      EXPECT_EQ (label_text (priv->next_line_label), "");
      EXPECT_EQ (gtk_text (priv->ad_text_label), "An ad");
      EXPECT_EQ (gtk_text (priv->ad_header_label), "Advertisement");
    } else {
      EXPECT_EQ (label_text (priv->lyrics_label), "line");
      EXPECT_FALSE (priv->back_arrow_hidden);
      EXPECT_EQ (gtk_text (priv->ad_header_label), "");
      EXPECT_EQ (gtk_text (priv->ad_text_label), g_cantilo_prompts[index]);
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      EXPECT_EQ (position (priv, priv->ad_text_label), (Pos{18, 166}));
      // Plain concatenation is enough here, as prompts 3, 5 and 8 contain no character that markup
      // escapes.
      EXPECT_STREQ (gtk_label_get_label (GTK_LABEL (priv->ad_text_label)),
                    (std::string ("<span font_desc=\"Nokia Sans 12\" foreground=\"#5a5a5a5a5a5a\">") +
                     g_cantilo_prompts[index] + "</span>")
                        .c_str ());
    }
  }
}

TEST_F (Layout, PromptIndexOutOfRangeChangesNothing)
{
  // State 1 shows both arrows, so a lyric-area prompt let through by mistake would change both the
  // text and the back arrow.
  cantilo_applet_update_song_unsync_lyrics (applet, "line", 1);
  // 11 is one past the last prompt. G_MAXUINT would be -1 in a signed comparison and pass a check
  // against the upper bound alone.
  for (guint index : {11u, 12u, 1000u, G_MAXUINT}) {
    cantilo_applet_update_status (applet, index);
    EXPECT_EQ (label_text (priv->lyrics_label), "line");
    EXPECT_FALSE (priv->back_arrow_hidden);
  }
}

// Runs the applet on theme pictures that a test may replace, to tell a picture read again from one
// kept in the widget.
class ThemeCopy : public Layout {
protected:
  // Width of the picture shown, or 0 when the image holds none. The storage type is tested first
  // because an empty image has no pixbuf to measure; a real pixbuf is at least one pixel wide, so
  // 0 is unambiguous.
  static int width_of (GtkWidget *image)
  {
    if (gtk_image_get_storage_type (GTK_IMAGE (image)) != GTK_IMAGE_PIXBUF)
      return 0;
    return gdk_pixbuf_get_width (gtk_image_get_pixbuf (GTK_IMAGE (image)));
  }
  void SetUp () override
  {
    Layout::SetUp ();
    theme = std::make_unique<TempTheme> (true);
  }
  void TearDown () override
  {
    // Released before the base fixture is torn down, the reverse of the order in SetUp. Left to
    // the destructor, it would go only after TearDown.
    theme.reset ();
    Layout::TearDown ();
  }
  std::unique_ptr<TempTheme> theme;
};

/* Arrows by state; a picture is read only when its arrow goes from hidden
 * to shown. */
TEST_F (ThemeCopy, ArrowsByStateEachPictureReadOncePerShow)
{
  // State 0 offers only the forward arrow, 1 both, 2 only the back arrow, and other values
  // neither. The rows run on one applet, so each also tests the change from the row before: from 0
  // to 1 the forward arrow stays while the back arrow appears.
  struct Case {
    gint state;
    bool back, forward;
  } cases[] = {{0, false, true}, {1, true, true}, {2, true, false},
               {3, false, false}, {4, false, false}, {-1, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE (c.state);
    cantilo_applet_update_song_unsync_lyrics (applet, "line & <b>", c.state);
    EXPECT_EQ (!priv->back_arrow_hidden, c.back);
    EXPECT_EQ (!priv->forward_arrow_hidden, c.forward);
    EXPECT_EQ (width_of (priv->back_arrow_image) != 0, c.back);
    EXPECT_EQ (width_of (priv->forward_arrow_image) != 0, c.forward);
    EXPECT_EQ (label_text (priv->lyrics_label), "line & <b>");
    EXPECT_EQ (text_view_label_get_private (TEXT_VIEW_LABEL (priv->lyrics_label))->left_align, 1);
    EXPECT_EQ (label_text (priv->next_line_label), "");
  }

  // The last case, -1, left both arrows hidden, so this call reads the forward picture from the
  // theme before the files are replaced.
  cantilo_applet_update_song_unsync_lyrics (applet, "a", 0);
  EXPECT_EQ (width_of (priv->forward_arrow_image), 48);
  theme->replace ("cantilo_arrow_forward.png", 20, 0xff0000ff);
  theme->replace ("cantilo_arrow_back.png", 30, 0xff0000ff);
  cantilo_applet_update_song_unsync_lyrics (applet, "b", 1);
  EXPECT_EQ (width_of (priv->forward_arrow_image), 48); /* not read again */
  EXPECT_EQ (width_of (priv->back_arrow_image), 30);    /* read as it is shown */
  // Prompt 7 belongs to the lyric area and hides both arrows. An ad-line prompt such as 8 would
  // leave them shown, and the forward arrow would keep its old 48-pixel picture.
  cantilo_applet_update_status (applet, 7);
  cantilo_applet_update_song_unsync_lyrics (applet, "c", 1);
  EXPECT_EQ (width_of (priv->forward_arrow_image), 20); /* hidden, then shown: read anew */
}

TEST_F (Layout, SyncedLinesHideTheArrowsAndShowTheNextLine)
{
  // Shows both arrows first, so that the synced line has something to hide.
  cantilo_applet_update_song_unsync_lyrics (applet, "line", 1);
  cantilo_applet_update_song_sync_lyrics (applet, "now & <then>", "next & <more>");
  EXPECT_TRUE (priv->back_arrow_hidden && priv->forward_arrow_hidden);
  EXPECT_EQ (label_text (priv->lyrics_label), "now & <then>");
  EXPECT_EQ (label_text (priv->next_line_label), "next & <more>");
  TextViewLabelPrivate *np = text_view_label_get_private (TEXT_VIEW_LABEL (priv->next_line_label));
  // The lyric is escaped before it is wrapped in the span, so its own "&" and "<" reach the screen
  // as text.
  EXPECT_STREQ (np->pending_text, "<span font_desc=\"Nokia Sans 11\" foreground=\"#d2d2d2d2d2d2\">"
                                  "next &amp; &lt;more&gt;</span>");
  cantilo_applet_update_song_sync_lyrics (applet, "last", nullptr);
  EXPECT_EQ (label_text (priv->next_line_label), "");
  cantilo_applet_update_song_unsync_lyrics (applet, "manual", 3);
  EXPECT_EQ (label_text (priv->next_line_label), "");
}

/* A picture is centred across the whole width and in the 42-pixel band
 * from y = 156, with divisions that truncate toward zero. */
TEST_F (Layout, ImageAdPositions)
{
  // x is (323 - width) / 2 and y is 156 + (42 - height) / 2. Width 324 gives -1 / 2 = 0, where
  // rounding down would give -1; width 325 gives -2 / 2 = -1. Height 43 likewise stays at 156, and
  // 10 gives 156 + 16 = 172.
  struct Case {
    gint width, height;
    Pos pos;
  } cases[] = {{300, 40, {11, 157}}, {324, 40, {0, 157}}, {325, 40, {-1, 157}},
               {296, 43, {13, 156}}, {296, 42, {13, 156}}, {10, 10, {156, 172}}};
  // One file serves all cases, since the position follows from the width and height passed in and
  // not from the picture's own size.
  gchar *path = g_build_filename (CANTILO_THEME_DIR, "cantilo_arrow_back.png", nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE (testing::Message () << c.width << "x" << c.height);
    cantilo_applet_update_image_ads (applet, path, c.width, c.height);
    EXPECT_EQ (position (priv, priv->ad_image), c.pos);
    EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image)), GTK_IMAGE_PIXBUF);
  }
  g_free (path);
}

/* A picture file whose header shows a size far beyond the ad line, or a
 * format ads do not use, is not loaded: the line is left empty, also in
 * place of a picture shown before. */
TEST_F (Layout, ImageAdFilesTheLineMustNotLoad)
{
  gchar *dir = g_dir_make_tmp ("cantilo-applet-picture-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  const std::string path = std::string (dir) + "/picture";
  // Writes the bytes to the same path and shows it with the same 296 x 42 each time, so only the
  // file's content can change the result. The length is passed because picture data may contain
  // zero bytes. A lambda that returns a value can use EXPECT but not ASSERT, which returns without
  // one.
  auto show = [&] (const std::string &bytes) {
    EXPECT_TRUE (g_file_set_contents (path.c_str (), bytes.data (),
                                      static_cast<gssize> (bytes.size ()), nullptr));
    cantilo_applet_update_image_ads (applet, path.c_str (), 296, 42);
    return gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image));
  };
  std::vector<cantilo_test::HostilePicture> refused = cantilo_test::hostile_pictures ();
  // The PNG has an accepted format but too large a size, while the BMP and SVG are only 10 x 10,
  // so that their format alone is the reason to refuse them.
  refused.push_back ({"png of 2000 x 2000", cantilo_test::png_picture (2000, 2000)});
  refused.push_back ({"bmp", cantilo_test::other_format_picture ("bmp", 10, 10)});
  refused.push_back ({"svg", cantilo_test::svg_picture (10, 10)});
  for (const auto &picture : refused) {
    SCOPED_TRACE (picture.name);
    // Puts a good picture in place before each refused one; otherwise an empty image could simply
    // be left over from the round before.
    ASSERT_EQ (show (cantilo_test::png_picture (296, 42)), GTK_IMAGE_PIXBUF);
    EXPECT_EQ (show (picture.bytes), GTK_IMAGE_EMPTY);
    EXPECT_EQ (position (priv, priv->ad_image), (Pos{13, 156}));
  }
  // The directory can be removed only once the file in it is gone.
  g_unlink (path.c_str ());
  g_rmdir (dir);
  g_free (dir);
}

/* Text and picture replace each other; an ad-line prompt moves the ad
 * text, a text ad moves it back, a picture leaves it where it is. */
TEST_F (Layout, TextAndImageAdsReplaceEachOther)
{
  gchar *path = g_build_filename (CANTILO_THEME_DIR, "cantilo_arrow_back.png", nullptr);
  cantilo_applet_update_image_ads (applet, path, 48, 48);
  cantilo_applet_update_text_ads (applet, "Fish & <Chips>");
  EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image)), GTK_IMAGE_EMPTY);
  EXPECT_EQ (gtk_text (priv->ad_header_label), "Advertisement");
  EXPECT_EQ (gtk_text (priv->ad_text_label), "Fish & <Chips>");
  EXPECT_STREQ (gtk_label_get_label (GTK_LABEL (priv->ad_text_label)),
                "<span font_desc=\"Sans 12\" foreground=\"#280028002800\">"
                "Fish &amp; &lt;Chips&gt;</span>");
  EXPECT_STREQ (gtk_label_get_label (GTK_LABEL (priv->ad_header_label)),
                "<span font_desc=\"Sans 10\" foreground=\"#280028002800\">Advertisement</span>");

  cantilo_applet_update_image_ads (applet, path, 48, 48);
  EXPECT_EQ (gtk_text (priv->ad_header_label), "");
  EXPECT_EQ (gtk_text (priv->ad_text_label), "");
  // A null text, like the null path below, is ignored as a whole: it does not clear the line.
  cantilo_applet_update_text_ads (applet, nullptr); /* the picture stays */
  EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image)), GTK_IMAGE_PIXBUF);
  cantilo_applet_update_image_ads (applet, nullptr, 10, 10);
  EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image)), GTK_IMAGE_PIXBUF);

  // Prompt 5 goes to the ad line, which moves the text label from (8, 176) to (18, 166).
  cantilo_applet_update_status (applet, 5);
  EXPECT_EQ (position (priv, priv->ad_text_label), (Pos{18, 166}));
  cantilo_applet_update_image_ads (applet, path, 48, 48);
  EXPECT_EQ (position (priv, priv->ad_text_label), (Pos{18, 166}));
  EXPECT_EQ (gtk_text (priv->ad_text_label), "");
  cantilo_applet_update_text_ads (applet, "Back");
  EXPECT_EQ (position (priv, priv->ad_text_label), (Pos{8, 176}));

  // Taken before the cleaning, which empties the three ad widgets but moves none of them.
  Pos image_at = position (priv, priv->ad_image);
  cantilo_applet_clean_ads (applet);
  EXPECT_EQ (gtk_text (priv->ad_header_label), "");
  EXPECT_EQ (gtk_text (priv->ad_text_label), "");
  EXPECT_EQ (gtk_image_get_storage_type (GTK_IMAGE (priv->ad_image)), GTK_IMAGE_EMPTY);
  EXPECT_EQ (position (priv, priv->ad_image), image_at);
  EXPECT_EQ (position (priv, priv->ad_text_label), (Pos{8, 176}));
  g_free (path);
}

} // namespace
