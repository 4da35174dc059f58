/* TextViewLabel on a real X display: what it lays out and what ends up on
 * screen over a window that paints its own opaque background. Expected
 * positions come from the label's own Pango layout, so the tests hold for
 * whatever font the platform family resolves to. */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "log-recorder.h"
#include "pixel-window.h"
#include "text-view-label-private.h"
#include "text-view-label.h"

using cantilo_test::Box;
using cantilo_test::kBackground;
using cantilo_test::LogRecorder;
using cantilo_test::PixelWindow;
using cantilo_test::Rgb;
using cantilo_test::Snapshot;

namespace {

constexpr int kWindowWidth = 340;
constexpr int kWindowHeight = 240;
constexpr int kX = 12; /* where a label sits in its window */
constexpr int kY = 8;

/* Long words, so that a break anywhere but at a space would show. */
const char kLongText[] =
    "somewhere beyond the shimmering horizon extraordinary melodies wander endlessly "
    "through unforgettable midnight conversations, remembering everything that "
    "disappeared underneath the overwhelming brightness of yesterday's celebrations";

/* The applet's styled text: one span with a font and a colour around the
 * escaped text. */
std::string
styled (const char *text, const char *colour = "white", const char *font = "Nokia Sans 13")
{
  gchar *markup = g_markup_printf_escaped ("<span font_desc=\"%s\" foreground=\"%s\">%s</span>",
                                           font, colour, text);
  std::string s (markup);
  g_free (markup);
  return s;
}

TextViewLabelPrivate *
priv_of (TextViewLabel *label)
{
  return text_view_label_get_private (label);
}

/* Logical and ink rectangles of one layout line, in pixels, in layout
 * coordinates. */
struct LineExtents {
  PangoRectangle ink;
  PangoRectangle logical;
};

std::vector<LineExtents>
line_extents (PangoLayout *layout)
{
  std::vector<LineExtents> lines;
  PangoLayoutIter *iter = pango_layout_get_iter (layout);
  do {
    LineExtents e;
    pango_layout_iter_get_line_extents (iter, &e.ink, &e.logical);
    pango_extents_to_pixels (&e.ink, nullptr);
    pango_extents_to_pixels (&e.logical, nullptr);
    lines.push_back (e);
  } while (pango_layout_iter_next_line (iter));
  pango_layout_iter_free (iter);
  return lines;
}

int
logical_height (PangoLayout *layout)
{
  PangoRectangle logical;
  pango_layout_get_pixel_extents (layout, nullptr, &logical);
  return logical.height;
}

int
pixmap_height (TextViewLabel *label)
{
  gint width = 0, height = 0;
  gdk_drawable_get_size (GDK_DRAWABLE (priv_of (label)->pixmap), &width, &height);
  return height;
}

int
pixmap_width (TextViewLabel *label)
{
  gint width = 0, height = 0;
  gdk_drawable_get_size (GDK_DRAWABLE (priv_of (label)->pixmap), &width, &height);
  return width;
}

/* The band of rows of one line inside a top-aligned label at box. */
Box
line_band (const Box &box, const LineExtents &line)
{
  return {box.x0, box.y0 + line.logical.y, box.x1, box.y0 + line.logical.y + line.logical.height};
}

class TextViewLabelTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    /* A display that many test processes open at once may refuse one for
     * a moment. */
    bool ready = gtk_init_check (nullptr, nullptr);
    for (int i = 0; i < 20 && !ready; i++) {
      g_usleep (100 * 1000);
      ready = gtk_init_check (nullptr, nullptr);
    }
    ASSERT_TRUE (ready) << "needs an X display (xvfb-run)";
    window_ = std::make_unique<PixelWindow> (kWindowWidth, kWindowHeight);
    ASSERT_TRUE (window_->has_rgba ()) << "the screen offers no RGBA colormap";
  }

  void TearDown () override { window_.reset (); }

  TextViewLabel *put_label (guint width, guint height, gint lines, int x = kX, int y = kY,
                            PixelWindow *window = nullptr)
  {
    GtkWidget *label = text_view_label_new (width, height, lines);
    gtk_fixed_put ((window ? window : window_.get ())->fixed (), label, x, y);
    return TEXT_VIEW_LABEL (label);
  }

  static Box box_of (TextViewLabel *label)
  {
    GtkAllocation a;
    gtk_widget_get_allocation (GTK_WIDGET (label), &a);
    return {a.x, a.y, a.x + a.width, a.y + a.height};
  }

  static std::string dup_text (TextViewLabel *label)
  {
    gchar *text = text_view_label_dup_text (label);
    std::string out = text ? text : "(null)";
    g_free (text);
    return out;
  }

  static Box whole_window () { return {0, 0, kWindowWidth, kWindowHeight}; }

  std::unique_ptr<PixelWindow> window_;
};

TEST_F (TextViewLabelTest, NewLabelRequestsItsSizeAndStartsLeftAndTopWithNoText)
{
  GtkWidget *widget = text_view_label_new (300, 66, 3);
  g_object_ref_sink (widget);
  TextViewLabel *label = TEXT_VIEW_LABEL (widget);

  gint width = 0, height = 0;
  gtk_widget_get_size_request (widget, &width, &height);
  EXPECT_EQ (width, 300);
  EXPECT_EQ (height, 66);
  EXPECT_FALSE (gtk_widget_get_has_window (widget));
  EXPECT_STREQ (g_type_name (G_OBJECT_TYPE (widget)), "TextViewLabel");
  EXPECT_TRUE (g_type_is_a (TYPE_TEXT_VIEW_LABEL, GTK_TYPE_WIDGET));

  TextViewLabelPrivate *priv = priv_of (label);
  EXPECT_EQ (priv->width, 300u);
  EXPECT_EQ (priv->height, 66u);
  EXPECT_EQ (priv->max_lines, 3);
  EXPECT_NE (priv->left_align, 0);
  EXPECT_NE (priv->top_align, 0);
  EXPECT_EQ (priv->layout, nullptr);
  EXPECT_EQ (priv->pixmap, nullptr);
  EXPECT_EQ (priv->pending_text, nullptr);
  EXPECT_EQ (priv->is_markup, 0);

  text_view_label_set_allignment (label, 0, 1);
  EXPECT_EQ (priv->left_align, 0);
  EXPECT_NE (priv->top_align, 0);

  gtk_widget_destroy (widget);
  g_object_unref (widget);
}

/* A text longer than three lines: word wrapping, the cut after the third
 * line with an ellipsis, and a transparent background around the glyphs.
 * The same text in a four-line label is the reference for where the cut
 * falls. */
TEST_F (TextViewLabelTest, WrapsAtWordsAndCutsAfterTheLastLineWithAnEllipsis)
{
  TextViewLabel *three = put_label (300, 66, 3);
  TextViewLabel *four = put_label (300, 100, 4, kX, 120);
  const std::string markup = styled (kLongText);
  ASSERT_TRUE (text_view_label_set_markup (three, markup.c_str ()));
  ASSERT_TRUE (text_view_label_set_markup (four, markup.c_str ()));
  ASSERT_TRUE (window_->show ());

  PangoLayout *layout = priv_of (three)->layout;
  ASSERT_NE (layout, nullptr);
  ASSERT_EQ (pango_layout_get_line_count (layout), 3);
  EXPECT_TRUE (pango_layout_is_ellipsized (layout));
  ASSERT_EQ (pango_layout_get_line_count (priv_of (four)->layout), 4);

  for (PangoLayout *wrapped : {layout, priv_of (four)->layout}) {
    const char *text = pango_layout_get_text (wrapped);
    for (int i = 1; i < pango_layout_get_line_count (wrapped); i++) {
      int start = pango_layout_get_line_readonly (wrapped, i)->start_index;
      EXPECT_EQ (text[start - 1], ' ') << "line " << i << " does not start at a word";
    }
  }
  std::vector<LineExtents> lines = line_extents (layout);
  for (const LineExtents &line : lines)
    EXPECT_LE (line.logical.x + line.logical.width, 300);
  EXPECT_EQ (pixmap_width (three), 300);
  EXPECT_EQ (pixmap_height (three), logical_height (layout));

  Snapshot shot = window_->snapshot ();
  const Box box3 = box_of (three);
  const Box box4 = box_of (four);
  const int dy = box4.y0 - box3.y0;

  /* Every line has ink, and ink is only where the layout says glyphs are:
   * the rest of the pixmap lets the window's background through. */
  PangoRectangle ink;
  pango_layout_get_pixel_extents (layout, &ink, nullptr);
  Box ink_area{box3.x0 + ink.x - 1, box3.y0 + ink.y - 1, box3.x0 + ink.x + ink.width + 1,
               box3.y0 + ink.y + ink.height + 1};
  Box drawn = shot.ink_box ({0, 0, kWindowWidth, box4.y0});
  ASSERT_FALSE (drawn.empty ());
  EXPECT_GE (drawn.x0, ink_area.x0) << cantilo_test::to_string (drawn);
  EXPECT_GE (drawn.y0, ink_area.y0) << cantilo_test::to_string (drawn);
  EXPECT_LE (drawn.x1, ink_area.x1) << cantilo_test::to_string (drawn);
  EXPECT_LE (drawn.y1, ink_area.y1) << cantilo_test::to_string (drawn);
  for (const LineExtents &line : lines)
    EXPECT_FALSE (shot.ink_box (line_band (box3, line)).empty ());

  /* The first two lines are those of the longer label; the third ends
   * differently, and what the longer label shows on its fourth line is
   * not there. */
  Box first_two{box3.x0, box3.y0, box3.x1, box3.y0 + lines[2].logical.y};
  EXPECT_TRUE (shot.same_as (shot, first_two, 0, dy));
  Box third = line_band (box3, lines[2]);
  EXPECT_FALSE (shot.same_as (shot, third, 0, dy));
  std::vector<LineExtents> lines4 = line_extents (priv_of (four)->layout);
  EXPECT_FALSE (shot.ink_box (line_band (box4, lines4[3])).empty ());
}

/* Pango's rule for a negative height counts the lines of each paragraph,
 * so a text with line breaks can be taller than the widget; it is then put
 * at the top whichever the vertical flag, and nothing is drawn outside the
 * widget. */
TEST_F (TextViewLabelTest, ParagraphsCountSeparatelyAndATallBlockStaysInsideTheWidget)
{
  TextViewLabel *label = put_label (300, 66, 3);
  const std::string markup = styled ("one\ntwo\nthree\nfour\nfive");
  ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
  ASSERT_TRUE (window_->show ());

  PangoLayout *layout = priv_of (label)->layout;
  EXPECT_EQ (pango_layout_get_line_count (layout), 5);
  EXPECT_FALSE (pango_layout_is_ellipsized (layout));
  ASSERT_GT (logical_height (layout), 66);
  EXPECT_EQ (pixmap_height (label), 66); /* what the widget shows */

  const Box box = box_of (label);
  Snapshot top = window_->snapshot ();
  Box drawn = top.ink_box (whole_window ());
  ASSERT_FALSE (drawn.empty ());
  EXPECT_GE (drawn.y0, box.y0);
  EXPECT_LE (drawn.y1, box.y1) << "ink below the widget";

  text_view_label_set_allignment (label, 1, 0);
  Snapshot centred = window_->snapshot ();
  EXPECT_TRUE (centred.same_as (top, whole_window ()));
}

/* Text far beyond what the label can show: thousands of paragraph or line
 * separators (a layout tens of thousands of pixels high, more than X gives
 * one pixmap) and a line of 4 MB. As text and as markup, the label draws
 * its top, inside the widget, from a pixmap no taller than the widget and
 * a layout of at most one character per pixel of the widget. */
TEST_F (TextViewLabelTest, TextFarBeyondWhatTheLabelShows)
{
  auto repeat = [] (const std::string &unit, size_t times) {
    std::string out;
    out.reserve (unit.size () * times);
    for (size_t i = 0; i < times; i++)
      out += unit;
    return out;
  };
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"1500 paragraph separators", repeat ("word\u2029", 1500)},
      {"20000 paragraph separators", "start" + repeat ("\u2029", 20000)},
      {"20000 line separators", repeat ("w\u2028", 20000)},
      {"a line of 4 MB", repeat ("lyric ", 4 * 1024 * 1024 / 6)},
  };
  TextViewLabel *label = put_label (300, 66, 3);
  ASSERT_TRUE (window_->show ());
  const Box box = box_of (label);
  for (const Case &c : cases) {
    for (bool markup : {false, true}) {
      SCOPED_TRACE (std::string (c.name) + (markup ? ", markup" : ", text"));
      if (markup)
        ASSERT_TRUE (text_view_label_set_markup (label, styled (c.text.c_str ()).c_str ()));
      else
        ASSERT_TRUE (text_view_label_set_text (label, c.text.c_str ()));
      EXPECT_LE (pixmap_height (label), 66);
      const char *laid_out = pango_layout_get_text (priv_of (label)->layout);
      EXPECT_LE (g_utf8_strlen (laid_out, -1), 300 * 66);
      EXPECT_LE (pango_layout_get_line_count (priv_of (label)->layout), 66);
      Snapshot shot = window_->snapshot ();
      Box drawn = shot.ink_box (whole_window ());
      ASSERT_FALSE (drawn.empty ());
      EXPECT_GE (drawn.y0, box.y0);
      EXPECT_LE (drawn.y1, box.y1);
    }
  }
}

/* Markup of one line of the given size, in 1024ths of a point. */
std::string
sized_line (int size)
{
  gchar *markup = g_strdup_printf ("<span font_family=\"Nokia Sans\" size=\"%d\">Lyric</span>", size);
  std::string s (markup);
  g_free (markup);
  return s;
}

/* Markup of one line whose logical height in the label's layout is height
 * pixels (at least height pixels with at_least), found by stepping the
 * font size coarsely up to the first size that reaches it and then finely
 * below that; empty when no size gives it. */
std::string
markup_of_height (TextViewLabel *label, int height, bool at_least = false)
{
  PangoLayout *probe = gtk_widget_create_pango_layout (GTK_WIDGET (label), nullptr);
  auto height_at = [probe] (int size) {
    pango_layout_set_markup (probe, sized_line (size).c_str (), -1);
    return logical_height (probe);
  };
  const int coarse = PANGO_SCALE / 8, fine = PANGO_SCALE / 128;
  std::string found;
  int size = 4 * PANGO_SCALE;
  while (size <= 96 * PANGO_SCALE && height_at (size) < height)
    size += coarse;
  if (size <= 96 * PANGO_SCALE) {
    if (at_least || height_at (size) == height)
      found = sized_line (size);
    for (int s = size - coarse + fine; s < size && found.empty (); s += fine)
      if (height_at (s) == height)
        found = sized_line (s);
  }
  g_object_unref (probe);
  return found;
}

/* The vertical flag moves the drawn block at the next expose, without a
 * text change: centred, a block is drawn (height − block height) / 2 rows
 * lower, rounded down; a block as tall as the widget or taller stays at
 * the top. */
TEST_F (TextViewLabelTest, CentresTheBlockVerticallyAtExpose)
{
  struct Case {
    int block_height;
    bool taller; /* any block taller than the widget */
    int offset;
  };
  const Case cases[] = {{41, false, 12}, {40, false, 13}, {65, false, 0}, {66, false, 0},
                        {67, true, 0}};

  TextViewLabel *label = put_label (300, 66, 3);
  ASSERT_TRUE (window_->show ());
  const Box box = box_of (label);

  for (const Case &c : cases) {
    SCOPED_TRACE (testing::Message () << "block of " << (c.taller ? "at least " : "")
                                      << c.block_height << " px");
    const std::string markup = markup_of_height (label, c.block_height, c.taller);
    ASSERT_FALSE (markup.empty ()) << "no font size gives that height";

    text_view_label_set_allignment (label, 1, 1);
    ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
    if (c.taller)
      ASSERT_GE (logical_height (priv_of (label)->layout), c.block_height);
    else
      ASSERT_EQ (logical_height (priv_of (label)->layout), c.block_height);
    Snapshot top = window_->snapshot ();

    /* At the top, ink begins where the layout's ink begins. */
    PangoRectangle ink;
    pango_layout_get_pixel_extents (priv_of (label)->layout, &ink, nullptr);
    Box drawn = top.ink_box (whole_window ());
    ASSERT_FALSE (drawn.empty ());
    EXPECT_NEAR (drawn.y0, box.y0 + ink.y, 1);

    text_view_label_set_allignment (label, 1, 0);
    Snapshot centred = window_->snapshot ();
    Box moved{box.x0, box.y0 + c.offset, box.x1, box.y1};
    EXPECT_TRUE (centred.same_as (top, moved, 0, -c.offset));
    EXPECT_TRUE (centred.ink_box ({box.x0, box.y0, box.x1, box.y0 + c.offset}).empty ());
    EXPECT_TRUE (centred.ink_box ({0, box.y1, kWindowWidth, kWindowHeight}).empty ());
  }
}

/* A redraw of part of the label (another widget moving over it, say)
 * draws that part of the text where it was, for either vertical flag. */
TEST_F (TextViewLabelTest, PartialExposeRedrawsTheTextInPlace)
{
  TextViewLabel *label = put_label (300, 66, 3);
  const std::string markup = styled ("part of this line is drawn again");
  ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
  ASSERT_TRUE (window_->show ());
  const Box box = box_of (label);

  for (int top : {1, 0}) {
    SCOPED_TRACE (top ? "at the top" : "centred");
    text_view_label_set_allignment (label, 1, top);
    Snapshot whole = window_->snapshot ();
    ASSERT_FALSE (whole.ink_box (box).empty ());
    const Box parts[] = {{box.x0 + 40, box.y0 + 10, box.x0 + 200, box.y1},
                         {box.x0 - 5, box.y0 + 14, box.x1 + 5, box.y0 + 30}};
    for (const Box &part : parts) {
      SCOPED_TRACE (cantilo_test::to_string (part));
      /* The window paints its background over the part first, so only
       * the label's partial redraw can put text back there. */
      Snapshot redrawn = window_->snapshot_after_expose_of (part);
      EXPECT_TRUE (redrawn.same_as (whole, part));
      EXPECT_FALSE (redrawn.ink_box (part).empty ());
    }
  }
}

/* Left-aligned and centred lines, for the widths of the two labels of the
 * applet: the horizontal flag shows at the next text change only, and then
 * each line is centred across the whole widget. */
TEST_F (TextViewLabelTest, SetsLinesFlushLeftOrCentresThemAcrossTheWholeWidth)
{
  for (guint width : {300u, 238u}) {
    SCOPED_TRACE (testing::Message () << "width " << width);
    PixelWindow window (kWindowWidth, kWindowHeight);
    TextViewLabel *label = put_label (width, 66, 3, kX, kY, &window);
    const std::string markup = styled ("a longer first line\nshort");
    ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
    ASSERT_TRUE (window.show ());
    const Box box = box_of (label);

    auto check_lines = [&] (const Snapshot &shot, bool centred) {
      std::vector<LineExtents> lines = line_extents (priv_of (label)->layout);
      ASSERT_EQ (lines.size (), 2u);
      for (const LineExtents &line : lines) {
        Box drawn = shot.ink_box (line_band (box, line));
        ASSERT_FALSE (drawn.empty ());
        EXPECT_NEAR (drawn.x0, box.x0 + line.ink.x, 1);
        EXPECT_NEAR (drawn.x1, box.x0 + line.ink.x + line.ink.width, 1);
        if (centred)
          EXPECT_NEAR (line.logical.x + line.logical.width / 2.0, width / 2.0, 1.0);
        else
          EXPECT_EQ (line.logical.x, 0);
      }
    };

    Snapshot left = window.snapshot ();
    check_lines (left, false);

    text_view_label_set_allignment (label, 0, 1);
    Snapshot unchanged = window.snapshot ();
    EXPECT_TRUE (unchanged.same_as (left, whole_window ()));

    ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
    Snapshot centred = window.snapshot ();
    EXPECT_FALSE (centred.same_as (left, box));
    check_lines (centred, true);
  }
}

/* Plain text takes the style's normal-state text colour (not its
 * foreground colour); a span's own colour wins for that span. */
TEST_F (TextViewLabelTest, DrawsTheStyleTextColourAndSpanColours)
{
  const Rgb red{0xff, 0, 0}, green{0, 0xff, 0}, blue{0, 0, 0xff};
  TextViewLabel *label = put_label (300, 66, 3);
  GdkColor text_colour{0, 0xffff, 0, 0};
  GdkColor fg_colour{0, 0, 0, 0xffff};
  gtk_widget_modify_text (GTK_WIDGET (label), GTK_STATE_NORMAL, &text_colour);
  gtk_widget_modify_fg (GTK_WIDGET (label), GTK_STATE_NORMAL, &fg_colour);
  PangoFontDescription *font = pango_font_description_from_string ("Nokia Sans Bold 24");
  gtk_widget_modify_font (GTK_WIDGET (label), font);
  pango_font_description_free (font);

  ASSERT_TRUE (text_view_label_set_markup (label, "<span foreground=\"#00ff00\">HHH</span> HHH"));
  ASSERT_TRUE (window_->show ());
  const Box box = box_of (label);

  Snapshot mixed = window_->snapshot ();
  EXPECT_GT (mixed.count_near (green, box), 0);
  EXPECT_GT (mixed.count_near (red, box), 0);
  EXPECT_EQ (mixed.count_near (blue, box), 0);
  /* The span comes first. */
  int last_green = -1, first_red = G_MAXINT;
  for (int y = box.y0; y < box.y1; y++)
    for (int x = box.x0; x < box.x1; x++) {
      if (mixed.count_near (green, {x, y, x + 1, y + 1}) > 0)
        last_green = std::max (last_green, x);
      if (mixed.count_near (red, {x, y, x + 1, y + 1}) > 0)
        first_red = std::min (first_red, x);
    }
  EXPECT_LT (last_green, first_red);

  ASSERT_TRUE (text_view_label_set_text (label, "HHH <b>HHH</b>"));
  Snapshot plain = window_->snapshot ();
  EXPECT_GT (plain.count_near (red, box), 0);
  EXPECT_EQ (plain.count_near (green, box), 0);
  EXPECT_EQ (plain.count_near (blue, box), 0);
  EXPECT_STREQ (pango_layout_get_text (priv_of (label)->layout), "HHH <b>HHH</b>");
}

/* A text set before the widget is realized waits as a copy and is laid
 * out and drawn at realize; a blank label keeps the height of one line.
 * A label that never gets realized gives its waiting text back. */
TEST_F (TextViewLabelTest, TextSetBeforeRealizeIsShownOnceRealized)
{
  struct Case {
    const char *name;
    bool markup;
    const char *text;
    const char *shown;
  };
  const std::string markup = styled ("Waiting & shown");
  const Case cases[] = {
      {"markup", true, markup.c_str (), "Waiting & shown"},
      {"plain text", false, "Waiting <i>and</i> shown", "Waiting <i>and</i> shown"},
      {"null text", false, nullptr, " "},
  };

  std::vector<TextViewLabel *> labels;
  int y = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    TextViewLabel *label = put_label (300, 66, 3, kX, y);
    y += 76;
    labels.push_back (label);
    ASSERT_TRUE (c.markup ? text_view_label_set_markup (label, c.text)
                          : text_view_label_set_text (label, c.text));
    TextViewLabelPrivate *priv = priv_of (label);
    EXPECT_FALSE (gtk_widget_get_realized (GTK_WIDGET (label)));
    EXPECT_EQ (priv->layout, nullptr);
    EXPECT_EQ (priv->pixmap, nullptr);
    EXPECT_EQ (priv->is_markup, c.markup ? 1 : 0);
    if (c.text) {
      EXPECT_STREQ (priv->pending_text, c.text);
      EXPECT_NE (priv->pending_text, c.text);
    } else {
      EXPECT_EQ (priv->pending_text, nullptr);
    }
    EXPECT_EQ (dup_text (label), g_str_equal (c.shown, " ") ? "" : c.shown);
  }

  ASSERT_TRUE (window_->show ());
  Snapshot shot = window_->snapshot ();
  for (size_t i = 0; i < labels.size (); i++) {
    const Case &c = cases[i];
    SCOPED_TRACE (c.name);
    TextViewLabelPrivate *priv = priv_of (labels[i]);
    EXPECT_EQ (priv->pending_text, nullptr);
    ASSERT_NE (priv->layout, nullptr);
    ASSERT_NE (priv->pixmap, nullptr);
    EXPECT_STREQ (pango_layout_get_text (priv->layout), c.shown);
    /* What a host reads back: the plain text, "" for the blank label. */
    EXPECT_EQ (dup_text (labels[i]), g_str_equal (c.shown, " ") ? "" : c.shown);
    EXPECT_EQ (pixmap_height (labels[i]), logical_height (priv->layout));
    EXPECT_EQ (shot.ink_box (box_of (labels[i])).empty (), c.text == nullptr);
  }
  /* The blank label is one line of its font high. */
  PangoLayout *line = gtk_widget_create_pango_layout (GTK_WIDGET (labels[2]), "X");
  EXPECT_EQ (pixmap_height (labels[2]), logical_height (line));
  g_object_unref (line);

  GtkWidget *never = text_view_label_new (300, 66, 3);
  g_object_ref_sink (never);
  EXPECT_TRUE (text_view_label_set_text (TEXT_VIEW_LABEL (never), "never shown"));
  gtk_widget_destroy (never);
  g_object_unref (never);
}

/* The results of the setters on a realized label, and what they leave
 * behind: a redraw queued only while the label is visible, a refused null
 * markup, markup that Pango rejects, and a label too small for a pixmap. */
TEST_F (TextViewLabelTest, SettersReportTheirResultAndQueueARedrawOnlyWhenVisible)
{
  TextViewLabel *label = put_label (300, 66, 3);
  ASSERT_TRUE (window_->show ());
  const Box box = box_of (label);
  TextViewLabelPrivate *priv = priv_of (label);
  bool nothing_waits = false;

  {
    SCOPED_TRACE ("visible");
    window_->settle ();
    const std::string two_lines = styled ("first\nsecond");
    EXPECT_TRUE (text_view_label_set_markup (label, two_lines.c_str ()));
    EXPECT_TRUE (window_->take_update_area (box, &nothing_waits));
    EXPECT_FALSE (window_->snapshot ().ink_box (box).empty ());
    EXPECT_EQ (pixmap_height (label), logical_height (priv->layout));
  }
  const int two_line_height = pixmap_height (label);

  {
    SCOPED_TRACE ("null text");
    EXPECT_TRUE (text_view_label_set_text (label, nullptr));
    EXPECT_STREQ (pango_layout_get_text (priv->layout), " ");
    EXPECT_LT (pixmap_height (label), two_line_height);
    EXPECT_TRUE (window_->snapshot ().ink_box (box).empty ());
  }

  {
    SCOPED_TRACE ("null markup");
    const std::string shown = styled ("stays");
    ASSERT_TRUE (text_view_label_set_markup (label, shown.c_str ()));
    Snapshot before = window_->snapshot ();
    PangoLayout *layout = priv->layout;
    GdkPixmap *pixmap = priv->pixmap;
    LogRecorder log;
    EXPECT_FALSE (text_view_label_set_markup (label, nullptr));
    EXPECT_TRUE (log.messages ().empty ());
    EXPECT_EQ (priv->layout, layout);
    EXPECT_EQ (priv->pixmap, pixmap);
    EXPECT_EQ (priv->pending_text, nullptr);
    EXPECT_NE (priv->is_markup, 0);
    EXPECT_TRUE (window_->snapshot ().same_as (before, whole_window ()));
  }

  {
    SCOPED_TRACE ("hidden");
    gtk_widget_hide (GTK_WIDGET (label));
    window_->settle ();
    window_->take_update_area (box, &nothing_waits);
    const std::string hidden = styled ("set while hidden");
    EXPECT_TRUE (text_view_label_set_markup (label, hidden.c_str ()));
    EXPECT_FALSE (window_->take_update_area (box, &nothing_waits));
    EXPECT_TRUE (nothing_waits);
    EXPECT_STREQ (pango_layout_get_text (priv->layout), "set while hidden");
    EXPECT_NE (priv->pixmap, nullptr);
    EXPECT_TRUE (window_->snapshot ().ink_box (box).empty ());

    gtk_widget_show (GTK_WIDGET (label));
    EXPECT_FALSE (window_->snapshot ().ink_box (box).empty ());
  }

  {
    /* Pango reports the parse error itself, through its own log writer. */
    SCOPED_TRACE ("markup that Pango rejects");
    LogRecorder log;
    EXPECT_TRUE (text_view_label_set_markup (label, "<span foo=\"bar\">broken"));
    EXPECT_STREQ (pango_layout_get_text (priv->layout), "");
    EXPECT_EQ (pixmap_height (label), logical_height (priv->layout));
    EXPECT_TRUE (window_->snapshot ().ink_box (box).empty ());
    EXPECT_TRUE (log.messages ().empty ());
  }

  {
    SCOPED_TRACE ("no room for a pixmap");
    TextViewLabel *narrow = put_label (0, 66, 3, kX, 100);
    window_->show ();
    LogRecorder log;
    EXPECT_FALSE (text_view_label_set_text (narrow, "nowhere to go"));
    EXPECT_EQ (priv_of (narrow)->pixmap, nullptr);
    EXPECT_TRUE (log.messages ().empty ());
  }
}

/* A null label or a widget of another type is a caller mistake: a warning
 * that names the operation, a FALSE result and nothing else. */
TEST_F (TextViewLabelTest, CallerMistakesWarnWithTheBareFunctionName)
{
  struct Case {
    const char *function;
    gboolean (*call) (TextViewLabel *);
  };
  const Case cases[] = {
      {"text_view_label_set_text",
       [] (TextViewLabel *l) { return text_view_label_set_text (l, "text"); }},
      {"text_view_label_set_markup",
       [] (TextViewLabel *l) { return text_view_label_set_markup (l, "<b>markup</b>"); }},
      {"text_view_label_set_allignment",
       [] (TextViewLabel *l) {
         text_view_label_set_allignment (l, 0, 0);
         return FALSE;
       }},
  };

  GtkWidget *other = gtk_label_new ("a GtkLabel");
  g_object_ref_sink (other);
  for (const Case &c : cases)
    for (TextViewLabel *target : {static_cast<TextViewLabel *> (nullptr),
                                  reinterpret_cast<TextViewLabel *> (other)}) {
      SCOPED_TRACE (testing::Message () << c.function << (target ? " on a GtkLabel" : " on NULL"));
      LogRecorder log;
      EXPECT_FALSE (c.call (target));
      std::vector<cantilo_test::LogRecord> records = log.records ();
      ASSERT_EQ (records.size (), 1u);
      EXPECT_EQ (records[0].domain, "Cantilo");
      EXPECT_EQ (records[0].level, G_LOG_LEVEL_CRITICAL);
      EXPECT_EQ (records[0].message, LogRecorder::assertion (c.function, "IS_TEXT_VIEW_LABEL (label)"));
    }
  EXPECT_STREQ (gtk_label_get_text (GTK_LABEL (other)), "a GtkLabel");
  gtk_widget_destroy (other);
  g_object_unref (other);
}

/* Taken out of its window and put into another one, the label is realized
 * again: it shows what it showed before, unless a text was set while it
 * was out. */
TEST_F (TextViewLabelTest, RealizedAgainInAnotherWindowItKeepsOrTakesTheText)
{
  struct Case {
    const char *name;
    bool set_while_out;
    const char *text;
  };
  const Case cases[] = {
      {"nothing set while out", false, nullptr},
      {"a text set while out", true, "a new line"},
      {"null text set while out", true, nullptr},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    PixelWindow first (kWindowWidth, kWindowHeight);
    TextViewLabel *label = put_label (300, 66, 3, kX, kY, &first);
    text_view_label_set_allignment (label, 0, 0);
    const std::string markup = styled ("moves <along>", "#ff8000");
    ASSERT_TRUE (text_view_label_set_markup (label, markup.c_str ()));
    ASSERT_TRUE (first.show ());
    const Box box = box_of (label);
    Snapshot before = first.snapshot ();
    ASSERT_FALSE (before.ink_box (box).empty ());

    g_object_ref (label);
    gtk_container_remove (GTK_CONTAINER (first.fixed ()), GTK_WIDGET (label));
    ASSERT_FALSE (gtk_widget_get_realized (GTK_WIDGET (label)));
    if (c.set_while_out) {
      ASSERT_TRUE (text_view_label_set_text (label, c.text));
    }

    PixelWindow second (kWindowWidth, kWindowHeight);
    gtk_fixed_put (second.fixed (), GTK_WIDGET (label), kX, kY);
    g_object_unref (label);
    ASSERT_TRUE (second.show ());
    ASSERT_TRUE (gtk_widget_get_realized (GTK_WIDGET (label)));
    Snapshot after = second.snapshot ();

    if (!c.set_while_out) {
      EXPECT_TRUE (after.same_as (before, whole_window ()));
      EXPECT_STREQ (pango_layout_get_text (priv_of (label)->layout), "moves <along>");
    } else if (c.text) {
      EXPECT_FALSE (after.ink_box (box).empty ());
      EXPECT_FALSE (after.same_as (before, box));
      EXPECT_STREQ (pango_layout_get_text (priv_of (label)->layout), c.text);
    } else {
      EXPECT_TRUE (after.ink_box (whole_window ()).empty ());
    }
  }
}

} // namespace
