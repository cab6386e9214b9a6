/*
 * Hosts the chapter editor. A QTextEdit subclass hands keys, input-method events, pastes and the
 * context menu to the pane. The pane performs each user edit inside an EditScope and closes
 * UndoGroups groups around structural operations, so each of those undoes as a step of its own.
 * Every content change that gets through reaches report. report compares freshly written HTML with
 * lastHtml_, emits update with the character count, rebuilds foreshadow and search selections and
 * restarts the warning debounce. The loading_ and quiet_ flags stop contentsChanged from reporting
 * during loading, undo, redo, restyling and re-highlighting; undo, redo and replaceAllText then
 * report once themselves.
 */
#include "ui/editor/editor_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/chapterformat.h"
#include "core/chapterhtml.h"
#include "core/clock.h"
#include "core/text.h"
#include "logic/editor/blocks.h"
#include "logic/editor/quote_rules.h"
#include "logic/editor/symbols.h"
#include "logic/editor/tidy.h"
#include "logic/editor/undo_groups.h"
#include "ui/editor/decorations.h"
#include "ui/editor/voice_input.h"

namespace penvale {

using namespace editor;

namespace {

const QString kPlaceholder = QStringLiteral("从这里开始写…");
constexpr int kToastMs = 2800;
constexpr int kWarnDelayMs = 900;
// recent_ keeps at most this many code points of what the author last inserted, and only that tail
// goes to liveWarnings.
constexpr int kRecentChars = 24;
// The page width a double-click on the handle asks for.
constexpr int kDefaultPageWidth = 820;

// Dark defaults for page, text, dim text and rules; setThemeColors replaces them.
const QColor kBg(0x17, 0x16, 0x14);
const QColor kFg(0xbd, 0xb9, 0xb1);
const QColor kDim(0x91, 0x8d, 0x85);
const QColor kLine(0x29, 0x27, 0x23);

// Blends `a` towards `b` by `t` (0..1): the chrome's shades are drawn from the theme's colours.
QColor mix(const QColor& a, const QColor& b, double t) {
  // Each channel is a + (b − a)·t. With a red of 0.2, b red of 1.0 and t 0.25 the result is 0.4.
  // Alpha is not taken from either colour, so the result is opaque.
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Walks back from the end, counting a surrogate pair as one code point, so the cut never splits a
// pair. For n = 2 on "a😀b" it returns "😀b", three UTF-16 units. An empty string or n of zero gives
// an empty string.
QString lastCodePoints(const QString& s, int n) {
  qsizetype i = s.size();
  int taken = 0;
  while (i > 0 && taken < n) {
    --i;
    if (s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate()) --i;
    ++taken;
  }
  return s.mid(i);
}

// A tint of the page, so the marks read on dark and light pages alike.
QColor fsColor(const QString& level, const QColor& page) {
  // Lightness below 128 of 255 counts as a dark page; the blend amount differs a little between
  // dark and light pages.
  const bool dark = page.lightness() < 128;
  if (level == u"payoff") return mix(page, QColor(0xd0, 0x6a, 0x4a), dark ? 0.18 : 0.16);
  if (level == u"plant") return mix(page, QColor(0x5a, 0xa8, 0x7c), dark ? 0.16 : 0.18);
  // Any level other than payoff and plant takes the amber tint.
  return mix(page, QColor(0xd8, 0xa1, 0x3a), dark ? 0.14 : 0.18);
}

// Decides which mark colours a block holding several: payoff (3) beats plant (2), which beats any
// other level (1).
int fsRank(const QString& level) {
  if (level == u"payoff") return 3;
  if (level == u"plant") return 2;
  return 1;
}

// Whether some installed font draws `cp`: the emoji icons of the toolbar are left out where
// nothing can draw them rather than shown as empty boxes.
bool drawable(char32_t cp) {
  // Answers are cached per code point for the life of the process, because a check loads a raw
  // font for every installed family until one supports the character.
  static QHash<char32_t, bool> known;
  const auto it = known.constFind(cp);
  if (it != known.cend()) return *it;
  bool ok = false;
  for (const QString& family : QFontDatabase::families()) {
    if (QRawFont::fromFont(QFont(family)).supportsCharacter(cp)) {
      ok = true;
      break;
    }
  }
  known.insert(cp, ok);
  return ok;
}

// "icon label", or the label alone when the icon cannot be drawn.
QString withIcon(const QString& icon, const QString& label) {
  // Only the first code point of the icon is checked; an empty icon yields 0. With an empty label,
  // the icon alone is returned.
  if (!drawable(icon.toUcs4().value(0))) return label;
  return label.isEmpty() ? icon : icon + u' ' + label;
}

// Character count of one block, kept with the block until its text changes: counting a long
// chapter again on every keystroke would scan all of it.
struct BlockCount : QTextBlockUserData {
  // -1 marks a record not yet counted; the count is redone whenever this differs from the block's
  // revision.
  int revision = -1;
  qsizetype count = 0;
};

// Walks every block and gives any block without user data a fresh BlockCount, which the block then
// owns. Only blocks whose revision changed since the last call are counted again with
// text::charCount, so typing in one paragraph recounts just that one.
qsizetype documentCount(const QTextDocument* doc) {
  qsizetype total = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    auto* data = static_cast<BlockCount*>(b.userData());
    if (!data) {
      data = new BlockCount;
      b.setUserData(data);
    }
    if (data->revision != b.revision()) {
      data->count = text::charCount(b.text());
      data->revision = b.revision();
    }
    total += data->count;
  }
  return total;
}

// The handle at the right edge of the page: drag to set the page width, double-click for 820.
class PageHandle : public QWidget {
 public:
  // width reads the current page width when a drag starts, and emitWidth asks the owner to apply a
  // new one; the handle never resizes anything itself.
  PageHandle(QWidget* parent, std::function<int()> width, std::function<void(int)> emitWidth, QLabel* badge)
      : QWidget(parent), width_(std::move(width)), emit_(std::move(emitWidth)), badge_(badge) {
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(10);
    setToolTip(QStringLiteral("拖动调页宽 · 双击复位 820"));
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    startX_ = e->globalPosition().x();
    startWidth_ = width_();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    // The width changes by twice the pointer travel. Starting at 820 and dragging 30 px right asks
    // for 880. The badge shows the value clamped to 480..1100, while w goes to the callback as
    // computed.
    const int w = qRound(startWidth_ + 2 * (e->globalPosition().x() - startX_));
    badge_->setText(QString::number(qBound(480, w, 1100)) + QStringLiteral("px"));
    badge_->adjustSize();
    badge_->show();
    badge_->raise();
    emit_(w);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    dragging_ = false;
    badge_->hide();
  }
  void mouseDoubleClickEvent(QMouseEvent*) override { emit_(kDefaultPageWidth); }
  // Paints nothing: only the resize cursor and the tooltip show where the handle is.
  void paintEvent(QPaintEvent*) override {}

 private:
  std::function<int()> width_;
  std::function<void(int)> emit_;
  QLabel* badge_;
  double startX_ = 0;
  int startWidth_ = 0;
  bool dragging_ = false;
};

}  // namespace

// Every user edit runs in one edit block: it becomes one level of the document's undo stack
// (Qt merges adjacent typing into one level otherwise, and the pane groups levels by time),
// and the layout, the cursor rectangle for input methods and the scroll position are brought
// up to date once the block ends.
class EditorPane::EditScope {
 public:
  // Opens an edit block on a fresh cursor of the document. Edit blocks belong to the document, so
  // changes made through any cursor before the matching end fall into it.
  explicit EditScope(EditorPane* pane) : pane_(pane), cursor_(pane->edit_->document()) {
    cursor_.beginEditBlock();
  }
  // Edit blocks opened inside this one, such as the one in styleParagraphs, merge into it rather
  // than forming steps of their own.
  ~EditScope() {
    // New and pasted paragraphs take the display style inside the author's own undo step.
    pane_->styleParagraphs();
    cursor_.endEditBlock();
    pane_->edit_->afterEdit();
  }

 private:
  EditorPane* pane_;
  QTextCursor cursor_;
};

// ---------------------------------------------------------------------------------------------
// ChapterTextEdit

ChapterTextEdit::ChapterTextEdit(EditorPane* pane) : QTextEdit(pane), pane_(pane) {
  // Tab is kept for the pane, which types an indent with it, instead of moving focus. Rich text is
  // accepted, so HTML on the clipboard or in a drop counts as insertable and reaches handlePaste.
  setObjectName(QStringLiteral("prose"));
  setPlaceholderText(kPlaceholder);
  setTabChangesFocus(false);
  setAcceptRichText(true);
  setFrameShape(QFrame::NoFrame);
}

// The layout is only brought up to date when the edit block ends: scroll and tell the input
// method where the cursor is now, so that its candidate window follows.
void ChapterTextEdit::afterEdit() {
  ensureCursorVisible();
  updateMicroFocus();
}

void ChapterTextEdit::keyPressEvent(QKeyEvent* event) {
  // For keys it does not treat specially, handleKey calls baseKeyPress itself.
  if (!pane_->handleKey(event)) QTextEdit::keyPressEvent(event);
}

// Every input-method event goes to the pane, preedit as well as commits.
void ChapterTextEdit::inputMethodEvent(QInputMethodEvent* event) { pane_->handleInputMethod(event); }

// Both paste and drop end here, so each path into the document goes through handlePaste.
void ChapterTextEdit::insertFromMimeData(const QMimeData* source) { pane_->handlePaste(source); }

// The selection is offered twice. The HTML comes from a scratch document holding the selection,
// written by chapterhtml, so it keeps only what that writer represents. The plain text has Qt's
// paragraph and line separators (U+2029, U+2028) turned into newlines. Qt takes ownership of the
// returned object.
QMimeData* ChapterTextEdit::createMimeDataFromSelection() const {
  auto* mime = new QMimeData;
  const QTextCursor c = textCursor();
  QTextDocument copy;
  QTextCursor(&copy).insertFragment(c.selection());
  mime->setHtml(chapterhtml::write(&copy));
  QString text = c.selectedText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  mime->setText(text);
  return mime;
}

void ChapterTextEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The menu is built afresh for each right-click and deletes itself once closed.
  QMenu* menu = pane_->buildContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Kept clear of the window's right and bottom edges.
  QPoint p = event->globalPos();
  const QRect win = window()->geometry();
  // A click 50 px from the window's right edge opens the menu at right − 198, and one 100 px above
  // the bottom opens it at bottom − 308. Points left of or above the window are moved onto its
  // edge.
  p.setX(qMax(win.left(), qMin(p.x(), win.right() - 198)));
  p.setY(qMax(win.top(), qMin(p.y(), win.bottom() - 308)));
  menu->popup(p);
}

bool ChapterTextEdit::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // The editor's own keys win over window shortcuts while it has the focus.
    auto* k = static_cast<QKeyEvent*>(event);
    // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary key press to this
    // widget instead of firing a matching window shortcut. Alt+F and F11, which handleKey also
    // handles, are not in this list.
    const bool ctrl = k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (k->matches(QKeySequence::Undo) || k->matches(QKeySequence::Redo) ||
        (ctrl && (k->key() == Qt::Key_Y || k->key() == Qt::Key_B || k->key() == Qt::Key_I ||
                  k->key() == Qt::Key_F))) {
      event->accept();
      return true;
    }
  }
  return QTextEdit::event(event);
}

// ---------------------------------------------------------------------------------------------
// EditorPane

EditorPane::EditorPane(const QString& kind, const Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), clock_(clock), scheduler_(scheduler), script_(kind == u"script") {
  // The pane starts on the dark defaults; styleChrome below turns them into palette and
  // stylesheets until setThemeColors changes them.
  setAutoFillBackground(true);
  bg_ = kBg;
  fg_ = kFg;
  dim_ = kDim;
  line_ = kLine;
  QFont ui(QStringLiteral("Noto Sans CJK SC"));
  ui.setPixelSize(13);
  setFont(ui);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  edit_ = new ChapterTextEdit(this);
  QFont font(QStringLiteral("Noto Serif CJK SC"));
  font.setPixelSize(18);
  edit_->setFont(font);
  edit_->document()->setDocumentMargin(36);
  // Both the undo grouping and the highlighter attach to the document itself. The highlighter gets
  // script_ so that only scripts get their scene lines painted.
  undo_ = new UndoGroups(edit_->document(), clock_);
  highlighter_ = new Highlighter(edit_->document(), script_);
  // Warnings are recomputed 900 ms after the last start of the debouncer, not on every keystroke.
  warnDebounce_ =
      std::make_unique<Debouncer>(scheduler_, kWarnDelayMs, this, [this] { recomputeWarnings(false); });

  buildToolbar(outer);

  warnBar_ = new QWidget(this);
  warnBar_->setObjectName(QStringLiteral("warnBar"));
  auto* warnOuter = new QHBoxLayout(warnBar_);
  warnOuter->setContentsMargins(16, 6, 16, 6);
  auto* warnTitle = new QLabel(kWarnBarTitle, warnBar_);
  warnTitle->setObjectName(QStringLiteral("warnTitle"));
  warnOuter->addWidget(warnTitle, 0, Qt::AlignTop);
  warnRowsLayout_ = new QVBoxLayout;
  warnRowsLayout_->setSpacing(2);
  warnOuter->addLayout(warnRowsLayout_, 1);
  warnBar_->hide();
  outer->addWidget(warnBar_);

  if (script_) buildSymbolBar(outer);

  auto* desk = new QWidget(this);
  auto* deskLayout = new QHBoxLayout(desk);
  deskLayout->setContentsMargins(0, 12, 0, 0);
  deskLayout->setSpacing(0);
  deskLayout->addStretch(1);
  // page_ is the editor itself.
  page_ = edit_;
  edit_->setMaximumWidth(pageWidth_);
  edit_->setMinimumWidth(200);
  edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Stretches of 1 on both sides and 100 for the page keep the page centred. Its maximum width,
  // pageWidth_, stops it growing, and the sides take what is left.
  deskLayout->addWidget(edit_, 100);
  badge_ = new QLabel(this);
  badge_->setStyleSheet(
      QStringLiteral("background:#2e2b26;color:#e6e1d6;padding:2px 6px;border-radius:3px;"));
  badge_->hide();
  // The handle reads pageWidth_ when a drag starts and only emits resizePage. The owner answers
  // with setPageWidth, which is what actually narrows or widens the page.
  handle_ = new PageHandle(
      desk, [this] { return pageWidth_; }, [this](int w) { Q_EMIT resizePage(w); }, badge_);
  deskLayout->addWidget(handle_);
  deskLayout->addStretch(1);
  outer->addWidget(desk, 1);

  toast_ = new QLabel(this);
  toast_->setStyleSheet(
      QStringLiteral("background:#2e2b26;color:#e6e1d6;padding:8px 14px;border-radius:4px;"));
  toast_->setTextFormat(Qt::PlainText);
  toast_->hide();

  QTextDocument* doc = edit_->document();
  connect(doc, &QTextDocument::contentsChanged, this, &EditorPane::contentsChanged);
  connect(undo_, &UndoGroups::availabilityChanged, this, &EditorPane::updateUndoButtons);
  connect(edit_, &QTextEdit::currentCharFormatChanged, this, &EditorPane::updateMarkButtons);
  connect(edit_, &QTextEdit::cursorPositionChanged, this, &EditorPane::updateMarkButtons);
  // The baseline against which report compares; an unchanged document then emits nothing.
  lastHtml_ = chapterhtml::write(doc);
  styleChrome();
  updateUndoButtons();
}

EditorPane::~EditorPane() {
  // A toast still waiting to hide is cancelled before the pane goes, since its task refers to this
  // pane.
  if (toastTask_) scheduler_.cancel(toastTask_);
}

void EditorPane::buildToolbar(QVBoxLayout* outer) {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("editorToolbar"));
  toolbar_ = bar;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 4, 10, 4);
  row->setSpacing(2);
  // Buttons take no focus, so clicking one leaves the caret and selection in the editor. buttons_
  // keeps each of them for toolButton's lookup by label.
  auto add = [&](const QString& text, const QString& tip, auto fn) {
    auto* b = new QToolButton(bar);
    b->setText(text);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, fn);
    row->addWidget(b);
    buttons_.append(b);
    return b;
  };
  undoButton_ = add(QStringLiteral("↶"), QStringLiteral("撤销 (Ctrl+Z)"), [this] { undo(); });
  redoButton_ = add(QStringLiteral("↷"), QStringLiteral("重做 (Ctrl+Y)"), [this] { redo(); });
  add(QStringLiteral("Aa 字体"), QStringLiteral("字体与排版设置"), [this] { Q_EMIT openType(); });
  add(QStringLiteral("⟲ ") + kTidyLabel, kTidyTip, [this] { tidy(); });
  // The insert button's own click does nothing; InstantPopup opens its menu as soon as it is
  // pressed.
  auto* insert = add(QStringLiteral("↵ 插入"), QStringLiteral("插入内容"), [] {});
  auto* menu = new QMenu(insert);
  insertMenu_ = menu;
  menu->addAction(QStringLiteral("分段（另起一段）"), this, [this] { splitBlock(); });
  menu->addAction(QStringLiteral("空一行"), this, [this] { insertEmptyParagraph(); });
  menu->addAction(QStringLiteral("分隔线"), this, [this] { insertRule(); });
  menu->addAction(QStringLiteral("两个全角空格"), this, [this] {
    // The two full-width spaces go in at the cursor as an ordinary edit scope, not as a closed
    // group of their own.
    EditScope scope(this);
    QTextCursor c = edit_->textCursor();
    c.insertText(kIndent);
    edit_->setTextCursor(c);
  });
  menu->addAction(QStringLiteral("引用块"), this, [this] { toggleBlockQuote(); });
  insert->setMenu(menu);
  insert->setPopupMode(QToolButton::InstantPopup);
  voiceButton_ = add(withIcon(QStringLiteral("🎤"), QStringLiteral("语音输入")), QStringLiteral("语音输入"),
                     [this] { toggleVoice(); });
  // Stays hidden until setVoiceInput supplies a recogniser.
  voiceButton_->hide();
  boldButton_ = add(QStringLiteral("B 加粗"), QStringLiteral("加粗"), [this] { toggleBold(); });
  italicButton_ = add(QStringLiteral("I 斜体"), QStringLiteral("斜体"), [this] { toggleItalic(); });
  // Their checked state follows the format at the cursor through updateMarkButtons, not their own
  // clicks.
  boldButton_->setCheckable(true);
  italicButton_->setCheckable(true);
  add(withIcon(QStringLiteral("🔍"), QStringLiteral("搜索")),
      QStringLiteral("全书搜索：查这个词在哪一章（Ctrl+F）"), [this] { Q_EMIT openSearch(); });
  row->addStretch(1);
  add(withIcon(QStringLiteral("⛶"), QStringLiteral("全屏")), QStringLiteral("专注模式（F11）"),
      [this] { Q_EMIT toggleFocus(); });
  outer->addWidget(bar);
}

void EditorPane::buildSymbolBar(QVBoxLayout* outer) {
  symbolBar_ = new QWidget(this);
  symbolBar_->setObjectName(QStringLiteral("symbolBar"));
  symbolLayout_ = new QHBoxLayout(symbolBar_);
  symbolLayout_->setContentsMargins(14, 4, 14, 4);
  symbolLayout_->setSpacing(4);
  outer->addWidget(symbolBar_);
  // Fills the bar at once with what scriptSymbols gives for no extra symbols.
  setExtraSymbols({});
}

void EditorPane::setExtraSymbols(const QStringList& symbols) {
  // The list is kept even for prose, which has no symbol bar.
  extraSymbols_ = symbols;
  if (!symbolBar_) return;
  // Every item is taken out and deleted, the label, the stretch and the hint included, and the bar
  // is rebuilt from scratch.
  while (QLayoutItem* item = symbolLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto* label = new QLabel(kSymbolBarLabel, symbolBar_);
  label->setObjectName(QStringLiteral("symbolBarLabel"));
  symbolLayout_->addWidget(label);
  for (const ScriptSymbol& s : scriptSymbols(symbols)) {
    auto* b = new QToolButton(symbolBar_);
    b->setText(s.text);
    b->setToolTip(s.tip);
    b->setFocusPolicy(Qt::NoFocus);
    // s is captured by value, so each button keeps its own text and back offset.
    connect(b, &QToolButton::clicked, this, [this, s] { insertSymbol(s.text, s.back); });
    symbolLayout_->addWidget(b);
  }
  symbolLayout_->addStretch(1);
  symbolLayout_->addWidget(new QLabel(kSymbolBarHint, symbolBar_));
}

QToolButton* EditorPane::toolButton(const QString& label) const {
  for (QToolButton* b : buttons_) {
    // Matches a label given alone or after the icon and a space: a label "X" finds a button
    // showing "X" as well as one showing "icon X". The first match wins, and nullptr comes back if
    // none matches.
    if (b->text() == label || b->text().endsWith(u' ' + label)) return b;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading and change reporting

void EditorPane::setChapter(const EditorChapter& chapter) {
  // Asking again for the chapter already shown does nothing. When both ids are null it is loaded
  // anyway.
  if (chapter.id == chapterId_ && !chapterId_.isNull()) return;
  const qint64 started = clock_.nowMs();
  chapterId_ = chapter.id;
  // Mutes contentsChanged, so reading the chapter in is not reported as an edit.
  loading_ = true;
  QTextDocument* doc = edit_->document();
  // Off and on again: the loaded text is not a step the author can undo.
  doc->setUndoRedoEnabled(false);
  chapterhtml::read(doc, chapter.content);
  styleParagraphs();
  doc->setUndoRedoEnabled(true);
  // Undo history and groups start empty for the new chapter.
  undo_->reset();
  lastHtml_ = chapterhtml::write(doc);
  count_ = documentCount(doc);
  // The warning state, the recent typing and a pending warning pass all belong to the previous
  // chapter and are dropped.
  recent_.clear();
  warnState_.reset();
  warnDebounce_->cancel();
  QTextCursor c(doc);
  edit_->setTextCursor(c);
  edit_->verticalScrollBar()->setValue(0);
  refreshDecorations();
  // The first warning pass runs at once, with deadOnly set.
  recomputeWarnings(true);
  // loading_ stays set until the scheduler's next run, so contents changes that arrive before
  // then, such as those from highlighting, are not reported.
  scheduler_.after(0, this, [this] { loading_ = false; });
  // perf gets the milliseconds from the start of the load, measured two 16 ms scheduler waits
  // later, so it includes work done after this function has returned.
  scheduler_.after(16, this, [this, started] {
    scheduler_.after(16, this, [this, started] { Q_EMIT perf(clock_.nowMs() - started); });
  });
}

void EditorPane::setContent(const QString& html) {
  // Unlike setChapter, the new content is an undoable step between closed groups, and it is
  // reported through contentsChanged like an edit.
  undo_->closeGroup();
  {
    EditScope scope(this);
    chapterhtml::read(edit_->document(), html);
  }
  undo_->closeGroup();
}

void EditorPane::contentsChanged() {
  // Changes during loading, or during an operation that reports for itself, are ignored here.
  if (loading_ || quiet_) return;
  report(false);
}

void EditorPane::report(bool force) {
  // Highlighting, input-method preedit and cursor-only changes also signal a change of
  // contents; only a different HTML is a change of the text.
  QString html = chapterhtml::write(edit_->document());
  // force emits even when the HTML has not changed; replaceAllText relies on this.
  if (!force && html == lastHtml_) return;
  lastHtml_ = std::move(html);
  count_ = documentCount(edit_->document());
  Q_EMIT update(lastHtml_, count_);
  refreshDecorations();
  // Restarts the debounce, so typing without a pause keeps pushing the warning pass back.
  warnDebounce_->start();
}

void EditorPane::noteInserted(const QString& text) {
  if (text.isEmpty()) return;
  // With 20 code points held and 10 more typed, the oldest 6 drop off and 24 remain.
  recent_ = lastCodePoints(recent_ + text, kRecentChars);
}

// ---------------------------------------------------------------------------------------------
// Keys, input methods, paste

bool EditorPane::handleKey(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
  const int key = e->key();
  // These keys are taken before the EditScope below opens, so none of them runs inside this key's
  // edit block. toggleBold and toggleItalic open their own scope.
  if (e->matches(QKeySequence::Undo)) {
    undo();
    return true;
  }
  if (e->matches(QKeySequence::Redo) || (ctrl && key == Qt::Key_Y)) {
    redo();
    return true;
  }
  if (ctrl && key == Qt::Key_B) {
    toggleBold();
    return true;
  }
  if (ctrl && key == Qt::Key_I) {
    toggleItalic();
    return true;
  }
  if (ctrl && key == Qt::Key_F) {
    Q_EMIT openSearch();
    return true;
  }
  if ((mods & Qt::AltModifier) && key == Qt::Key_F) {
    // Alt+F is swallowed even when the selection gives no anchor.
    if (const auto anchor = getSelectionAnchor()) Q_EMIT markForeshadow(*anchor);
    return true;
  }
  if (key == Qt::Key_F11) {
    Q_EMIT toggleFocus();
    return true;
  }

  // The scope opens for every remaining key, even those that change nothing, such as arrows;
  // styleParagraphs and afterEdit then run after each one.
  EditScope scope(this);
  QTextCursor c = edit_->textCursor();
  // Ctrl+Tab is not caught here and falls through to Qt's handling.
  if (key == Qt::Key_Tab && !ctrl) {
    c.insertText(kIndent);
    edit_->setTextCursor(c);
    noteInserted(kIndent);
    return true;
  }
  const QString text = e->text();
  const bool plainKey = !ctrl && !(mods & Qt::AltModifier);
  // Only a single straight quote typed without Ctrl, Meta or Alt goes to typeQuote. A longer text
  // holding a quote is typed as it is.
  if (smartQuotes_ && plainKey && text.size() == 1 && (text[0] == u'"' || text[0] == u'\'')) {
    typeQuote(c, text[0]);
    edit_->setTextCursor(c);
    noteInserted(text);
    return true;
  }
  // With smart quotes, a bare or Alt Enter just before a closing quote is handled by
  // enterBeforeClosingQuote whenever it reports true.
  if (smartQuotes_ && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
      !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier)) && enterBeforeClosingQuote(c)) {
    edit_->setTextCursor(c);
    return true;
  }
  // With smart quotes, Backspace without Ctrl that lands between an empty pair is handled by
  // backspaceInEmptyPair when it reports true.
  if (smartQuotes_ && key == Qt::Key_Backspace && !ctrl && backspaceInEmptyPair(c)) {
    edit_->setTextCursor(c);
    return true;
  }
  // Qt's own Enter refuses to split an empty paragraph that carries a first-line indent, so a
  // blank line the author types would vanish: a plain paragraph is split here.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(mods & ~Qt::KeypadModifier) && !c.currentList() &&
      !chapterhtml::isCodeBlock(c.blockFormat()) && c.blockFormat().headingLevel() == 0) {
    // Only a bare Enter, keypad allowed, outside lists, code blocks and headings gets here; those
    // three keep Qt's own Enter. The new paragraph keeps the current block and character formats.
    c.insertBlock();
    edit_->setTextCursor(c);
    return true;
  }
  edit_->baseKeyPress(e);
  // Only printable text typed without Ctrl, Meta or Alt counts as inserted. Afterwards the cursor
  // Qt left is offered to closeArrivedQuote.
  if (plainKey && !text.isEmpty() && text[0].isPrint()) {
    noteInserted(text);
    if (smartQuotes_) {
      QTextCursor after = edit_->textCursor();
      if (closeArrivedQuote(after, text)) edit_->setTextCursor(after);
    }
  }
  // Every key that reaches here counts as handled, because the base handler has already run.
  return true;
}

void EditorPane::handleInputMethod(QInputMethodEvent* e) {
  // Preedit changes run in the scope too; only a non-empty commit string counts as typed text.
  EditScope scope(this);
  edit_->baseInputMethod(e);
  const QString commit = e->commitString();
  if (commit.isEmpty()) return;
  noteInserted(commit);
  if (smartQuotes_) {
    QTextCursor c = edit_->textCursor();
    if (closeArrivedQuote(c, commit)) edit_->setTextCursor(c);
  }
}

void EditorPane::handlePaste(const QMimeData* source) {
  // A null source is ignored. A source with neither HTML nor text returns after the scope has
  // opened, so that scope closes without a change.
  if (!source) return;
  EditScope scope(this);
  QTextCursor c = edit_->textCursor();
  QString inserted;
  if (source->hasHtml()) {
    // Only what the kit represents survives: colours, fonts, images and tables do not.
    const QString html = source->html();
    chapterhtml::insert(c, html);
    // The plain text of the HTML is what gets noted as inserted and checked for closing quotes.
    inserted = text::plainText(html);
  } else if (source->hasText()) {
    inserted = source->text();
    insertLines(c, inserted);
  } else {
    return;
  }
  edit_->setTextCursor(c);
  // Trimmed, so surrounding whitespace and newlines of a pasted block do not fill recent_.
  noteInserted(inserted.trimmed());
  if (smartQuotes_) {
    QTextCursor after = edit_->textCursor();
    if (closeArrivedQuote(after, inserted)) edit_->setTextCursor(after);
  }
}

void EditorPane::pasteText() {
  // The context menu's paste takes the clipboard's plain text only and inserts it as a closed undo
  // step of its own.
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  insertTextAtCursor(text);
}

// ---------------------------------------------------------------------------------------------
// Undo, marks, blocks

void EditorPane::undo() {
  QTextCursor c = edit_->textCursor();
  // quiet_ keeps each change of the undo from reporting on its own. One report follows once the
  // cursor is placed, unless a load is in progress.
  quiet_ = true;
  undo_->undo(&c);
  quiet_ = false;
  edit_->setTextCursor(c);
  edit_->afterEdit();
  if (!loading_) report(false);
}

void EditorPane::redo() {
  QTextCursor c = edit_->textCursor();
  quiet_ = true;
  undo_->redo(&c);
  quiet_ = false;
  edit_->setTextCursor(c);
  edit_->afterEdit();
  if (!loading_) report(false);
}

bool EditorPane::canUndo() const { return undo_->canUndo(); }
bool EditorPane::canRedo() const { return undo_->canRedo(); }

void EditorPane::updateUndoButtons() {
  if (undoButton_) undoButton_->setEnabled(canUndo());
  if (redoButton_) redoButton_->setEnabled(canRedo());
}

void EditorPane::updateMarkButtons() {
  const QTextCharFormat f = edit_->currentCharFormat();
  if (boldButton_) boldButton_->setChecked(chapterhtml::isBold(f));
  if (italicButton_) italicButton_->setChecked(f.fontItalic());
}

void EditorPane::toggleBold() {
  EditScope scope(this);
  QTextCharFormat f;
  // Reads the format at the cursor: bold there turns bold off, anything else turns it on.
  // chapterhtml::isBold decides what counts as bold.
  f.setFontWeight(chapterhtml::isBold(edit_->currentCharFormat()) ? QFont::Normal : QFont::Bold);
  edit_->mergeCurrentCharFormat(f);
  updateMarkButtons();
}

void EditorPane::toggleItalic() {
  EditScope scope(this);
  QTextCharFormat f;
  f.setFontItalic(!edit_->currentCharFormat().fontItalic());
  edit_->mergeCurrentCharFormat(f);
  updateMarkButtons();
}

void EditorPane::replaceContent(const QString& html) {
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(edit_->document());
    c.select(QTextCursor::Document);
    // Inserts over a whole-document selection through chapterhtml::insert, where setContent reads
    // the HTML into the document.
    chapterhtml::insert(c, html);
  }
  undo_->closeGroup();
}

void EditorPane::toggleBlockQuote() {
  QTextDocument* doc = edit_->document();
  const QTextCursor cur = edit_->textCursor();
  const QTextBlock first = doc->findBlock(cur.selectionStart());
  const QTextBlock last = doc->findBlock(cur.selectionEnd());
  // The first selected block decides for all of them. If it is quoted, every block in the
  // selection loses its quote, otherwise each gets depth 1. A selection from a quoted paragraph
  // into two plain ones unquotes all three.
  const int depth = chapterhtml::quoteDepth(first.blockFormat()) > 0 ? 0 : 1;
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(doc);
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
      QTextBlockFormat f = b.blockFormat();
      chapterhtml::setQuoteDepth(f, depth);
      c.setPosition(b.position());
      c.setBlockFormat(f);
      // The last block is included; the loop stops after it.
      if (b == last) break;
    }
  }
  undo_->closeGroup();
}

void EditorPane::insertRule() {
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c = edit_->textCursor();
    c.clearSelection();
    // The rule goes after the current paragraph, not at the cursor. The empty plain paragraph that
    // follows takes the cursor, so writing continues below the rule.
    c.movePosition(QTextCursor::EndOfBlock);
    QTextBlockFormat rule;
    chapterhtml::setRule(rule, true);
    // An empty character format, so the rule block does not take over bold or italic from the
    // paragraph above.
    c.insertBlock(rule, QTextCharFormat());
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    edit_->setTextCursor(c);
  }
  undo_->closeGroup();
}

void EditorPane::insertEmptyParagraph() {
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c = edit_->textCursor();
    c.clearSelection();
    // The empty paragraph goes after the current one, whatever the cursor's place within it, with
    // plain block and character formats.
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    edit_->setTextCursor(c);
  }
  undo_->closeGroup();
}

void EditorPane::splitBlock() {
  // No closed groups around it, so the split is grouped with nearby typing like any keystroke.
  EditScope scope(this);
  QTextCursor c = edit_->textCursor();
  c.insertBlock();
  edit_->setTextCursor(c);
}

void EditorPane::insertSymbol(const QString& text, int back) {
  {
    EditScope scope(this);
    QTextCursor c = edit_->textCursor();
    c.insertText(text);
    // back steps the cursor left after the insert. A two-character pair inserted with back 1
    // leaves the cursor between its two characters.
    c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, back);
    edit_->setTextCursor(c);
    noteInserted(text);
  }
  // Puts the focus back in the editor after a symbol is inserted.
  edit_->setFocus();
}

void EditorPane::tidy() {
  undo_->closeGroup();
  TidyResult r;
  {
    EditScope scope(this);
    // The result is kept outside the scope so the toast is shown only after the step has closed.
    r = editor::tidy(edit_->document());
  }
  undo_->closeGroup();
  showToast(tidyMessage(r));
}

// ---------------------------------------------------------------------------------------------
// Operations for the owner

void EditorPane::insertTextAtCursor(const QString& text) {
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c = edit_->textCursor();
    insertLines(c, text);
    edit_->setTextCursor(c);
  }
  undo_->closeGroup();
  // The whole text is noted, and lastCodePoints keeps only its tail.
  noteInserted(text);
}

std::optional<TextAnchor> EditorPane::getSelectionAnchor() const {
  const QTextCursor c = edit_->textCursor();
  const QTextDocument* doc = edit_->document();
  // A TextMap of the whole document is built for each call. A collapsed selection goes through it
  // like any other.
  return TextMap::build(doc).anchorFor(doc, chapterId_, c.selectionStart(), c.selectionEnd(), script_);
}

std::optional<EditTarget> EditorPane::getEditTarget() const { return editTarget(edit_->textCursor()); }

std::optional<ContextBefore> EditorPane::getContextBefore(int n) const {
  return contextBefore(edit_->textCursor(), n);
}

void EditorPane::replaceRange(int from, int to, const QString& text) {
  undo_->closeGroup();
  {
    EditScope scope(this);
    // from and to are document positions, replaced as one closed undo step.
    editor::replaceRange(edit_->document(), from, to, text);
  }
  undo_->closeGroup();
  noteInserted(text);
}

QString EditorPane::replaceAllText(const QString& text) {
  QTextDocument* doc = edit_->document();
  // quiet_ covers the whole replacement, so exactly one forced report follows it, and the HTML
  // returned is the one that report stored.
  quiet_ = true;
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(doc);
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    // The remaining block took the format of the old last block (a list item, a heading):
    // the new text starts as a plain paragraph.
    if (QTextList* list = c.block().textList()) list->remove(c.block());
    c.setBlockFormat(QTextBlockFormat());
    c.setBlockCharFormat(QTextCharFormat());
    c.setCharFormat(QTextCharFormat());
    // After the deletion the document holds one empty plain paragraph, and the text goes in at
    // position 0.
    editor::replaceRange(doc, 0, 0, text);
  }
  undo_->closeGroup();
  quiet_ = false;
  report(true);
  return lastHtml_;
}

bool EditorPane::gotoAnchor(const TextAnchor& anchor) {
  const auto range = TextMap::build(edit_->document()).resolve(anchor);
  // An anchor that no longer resolves in the current text gives false and leaves the cursor where
  // it was.
  if (!range) return false;
  QTextCursor c(edit_->document());
  c.setPosition(range->from);
  c.setPosition(range->to, QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
  edit_->ensureCursorVisible();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scenes

QList<SceneInfo> EditorPane::getScenes() const { return scenes(edit_->document()); }

void EditorPane::scrollToCursorIfNear(int topMargin, int bottomMargin, int target) {
  // Scrolls only when the cursor rectangle is within topMargin of the viewport's top or within
  // bottomMargin of its bottom, or beyond either. Its top is then put target pixels below the
  // viewport top. A cursor at y 700 in a 600 px viewport with target 120 scrolls the bar by 580.
  const QRect r = edit_->cursorRect();
  const int h = edit_->viewport()->height();
  if (r.top() < topMargin || r.bottom() > h - bottomMargin) {
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->value() + r.top() - target);
  }
}

void EditorPane::gotoScene(int i) {
  const QVector<SceneSpan> spans = sceneSpans(edit_->document());
  if (i < 0 || i >= spans.size()) return;
  // The cursor goes to the start of the scene's first block.
  QTextCursor c(edit_->document()->findBlockByNumber(spans[i].firstBlock));
  edit_->setTextCursor(c);
  scrollToCursorIfNear(40, 80, 120);
}

bool EditorPane::setSceneHeader(int i, const QString& text) {
  QTextDocument* doc = edit_->document();
  const QVector<SceneSpan> spans = sceneSpans(doc);
  if (i < 0 || i >= spans.size()) return false;
  // Replaces the text of the scene's first block and keeps the block itself, so its format stays.
  const QTextBlock b = doc->findBlockByNumber(spans[i].firstBlock);
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(doc);
    c.setPosition(blockStart(b));
    c.setPosition(blockEnd(b), QTextCursor::KeepAnchor);
    c.insertText(text);
  }
  undo_->closeGroup();
  return true;
}

// order lists scene indices in their new order, with -1 standing for a new scene. rebuildScenes
// returns the first block number of each entry, and focusEntry picks the entry that receives the
// cursor.
void EditorPane::runSceneOrder(const QVector<int>& order, const QString& toast, int focusEntry) {
  undo_->closeGroup();
  QVector<int> starts;
  {
    EditScope scope(this);
    starts = rebuildScenes(edit_->document(), order);
  }
  undo_->closeGroup();
  if (!toast.isEmpty()) showToast(toast);
  if (focusEntry >= 0 && focusEntry < starts.size()) {
    const int block = starts[focusEntry];
    // Waits 30 ms and looks the block up again by number, giving up if it no longer exists. The
    // cursor then goes to the end of that block.
    scheduler_.after(30, this, [this, block] {
      const QTextBlock b = edit_->document()->findBlockByNumber(block);
      if (!b.isValid()) return;
      QTextCursor c(b);
      c.movePosition(QTextCursor::EndOfBlock);
      edit_->setTextCursor(c);
      edit_->setFocus();
      edit_->ensureCursorVisible();
    });
  }
}

namespace {
// [0, 1, …, n−1]: the current order, before a change.
QVector<int> identity(int n) {
  QVector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}
}  // namespace

void EditorPane::moveScene(int i, int direction) {
  const int n = int(sceneSpans(edit_->document()).size());
  // Only the sign of direction counts. With 4 scenes, moveScene(0, −1) does nothing and
  // moveScene(1, 1) gives [0, 2, 1, 3].
  const int j = i + (direction < 0 ? -1 : 1);
  if (i < 0 || i >= n || j < 0 || j >= n) return;
  QVector<int> order = identity(n);
  std::swap(order[i], order[j]);
  runSceneOrder(order, direction < 0 ? QStringLiteral("已上移一场") : QStringLiteral("已下移一场"), -1);
}

void EditorPane::moveSceneTo(int from, int to) {
  const int n = int(sceneSpans(edit_->document()).size());
  if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
  QVector<int> order = identity(n);
  // With 4 scenes, moving 0 to 2 gives [1, 2, 0, 3].
  order.move(from, to);
  runSceneOrder(order, QStringLiteral("场景顺序已调整"), -1);
}

void EditorPane::addScene() {
  const int n = int(sceneSpans(edit_->document()).size());
  QVector<int> order = identity(n);
  order.append(-1);
  // With 3 scenes the order is [0, 1, 2, −1], and entry 3, the new scene, gets the cursor.
  runSceneOrder(order, QString(), n);
}

void EditorPane::insertSceneBefore(int i) {
  const int n = int(sceneSpans(edit_->document()).size());
  // i is clamped to 0..n, so an index past the end appends the new scene.
  const int at = qBound(0, i, n);
  QVector<int> order = identity(n);
  order.insert(at, -1);
  runSceneOrder(order, QString(), at);
}

void EditorPane::duplicateScene(int i) {
  const int n = int(sceneSpans(edit_->document()).size());
  if (i < 0 || i >= n) return;
  QVector<int> order = identity(n);
  // With 3 scenes, duplicating 1 gives [0, 1, 1, 2].
  order.insert(i + 1, i);
  runSceneOrder(order, QStringLiteral("已复制这一场"), -1);
}

void EditorPane::deleteScene(int i) {
  const int n = int(sceneSpans(edit_->document()).size());
  if (i < 0 || i >= n) return;
  QVector<int> order = identity(n);
  order.remove(i);
  runSceneOrder(order, QStringLiteral("已删除这一场"), -1);
}

// ---------------------------------------------------------------------------------------------
// Search

QList<TextRange> EditorPane::findMatches(const QString& text, bool caseSensitive) const {
  // An empty search finds nothing rather than a match at every position.
  if (text.isEmpty()) return {};
  return TextMap::build(edit_->document()).findAll(text, caseSensitive);
}

void EditorPane::setSearchHighlight(const QString& text, bool caseSensitive, int activeIndex) {
  searchText_ = text;
  searchCase_ = caseSensitive;
  matches_ = findMatches(text, caseSensitive);
  // activeIndex is clamped to −1..count−1, and −1 means no active hit. Asking for 7 with 3 matches
  // makes the third active.
  activeMatch_ = matches_.isEmpty() ? -1 : qBound(-1, activeIndex, int(matches_.size()) - 1);
  refreshSelections();
}

void EditorPane::clearSearchHighlight() {
  searchText_.clear();
  matches_.clear();
  activeMatch_ = -1;
  refreshSelections();
}

int EditorPane::gotoMatch(int i) {
  if (matches_.isEmpty()) return -1;
  const int n = int(matches_.size());
  // Wraps both ways: with 5 matches, −1 goes to 4 and 5 goes to 0.
  const int idx = ((i % n) + n) % n;
  activeMatch_ = idx;
  QTextCursor c(edit_->document());
  c.setPosition(matches_[idx].from);
  c.setPosition(matches_[idx].to, QTextCursor::KeepAnchor);
  edit_->setTextCursor(c);
  refreshSelections();
  const int h = edit_->viewport()->height();
  // The found hit is brought to a third of the way down the viewport, and only when it sits near
  // an edge or off screen.
  scrollToCursorIfNear(60, 100, h / 3);
  return idx;
}

int EditorPane::replaceMatchAt(int i, const QString& text) {
  // Positions come from the last search. Afterwards the text is searched again and i stays active,
  // or the last hit when fewer remain. The return is 1 for a replacement and 0 for an index out of
  // range.
  if (i < 0 || i >= matches_.size()) return 0;
  const TextRange r = matches_[i];
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(edit_->document());
    c.setPosition(r.from);
    c.setPosition(r.to, QTextCursor::KeepAnchor);
    c.insertText(text);
  }
  undo_->closeGroup();
  matches_ = findMatches(searchText_, searchCase_);
  activeMatch_ = matches_.isEmpty() ? -1 : qMin(i, int(matches_.size()) - 1);
  refreshSelections();
  return 1;
}

int EditorPane::replaceAllMatches(const QString& text) {
  const QList<TextRange> hits = matches_;
  if (hits.isEmpty()) return 0;
  undo_->closeGroup();
  {
    EditScope scope(this);
    QTextCursor c(edit_->document());
    // Back to front, so earlier positions still hold. Replacing a 2-character hit at 10 with 5
    // characters first would move a hit at 20 to 23.
    for (qsizetype k = hits.size() - 1; k >= 0; --k) {
      c.setPosition(hits[k].from);
      c.setPosition(hits[k].to, QTextCursor::KeepAnchor);
      c.insertText(text);
    }
  }
  undo_->closeGroup();
  matches_ = findMatches(searchText_, searchCase_);
  activeMatch_ = matches_.isEmpty() ? -1 : 0;
  refreshSelections();
  return int(hits.size());
}

// ---------------------------------------------------------------------------------------------
// Decorations

void EditorPane::setEntTerms(const QStringList& terms) {
  // Re-highlighting reformats every block and signals a change of contents; it is not one.
  quiet_ = true;
  highlighter_->setTerms(terms);
  quiet_ = false;
}

void EditorPane::setFsMarks(const QList<FsMark>& marks) {
  // The marks are kept so refreshDecorations can resolve them again after every edit and theme
  // change.
  fsMarks_ = marks;
  refreshDecorations();
}

void EditorPane::refreshDecorations() {
  QTextDocument* doc = edit_->document();
  const bool searching = !searchText_.isEmpty();
  // Returns early only when there is nothing to show and no old selections to clear.
  if (!searching && fsMarks_.isEmpty() && fsSelections_.isEmpty() && matches_.isEmpty()) return;
  const TextMap map = TextMap::build(doc);
  if (searching) {
    matches_ = map.findAll(searchText_, searchCase_);
    // The search runs again on the edited text, and the active index drops to the last hit if the
    // list has shrunk.
    if (activeMatch_ >= matches_.size()) activeMatch_ = int(matches_.size()) - 1;
  }
  fsSelections_.clear();
  QMap<int, const FsMark*> byBlock;
  for (const FsMark& m : fsMarks_) {
    TextAnchor a;
    a.quote = m.quote;
    a.occ = m.occ;
    const auto r = map.resolve(a);
    if (!r) continue;
    const int block = doc->findBlock(r->from).blockNumber();
    // One mark per block, the highest rank winning; on a tie the earlier mark stays. The pointers
    // are into fsMarks_, which does not change during this pass.
    const FsMark*& best = byBlock[block];
    if (!best || fsRank(m.level) > fsRank(best->level)) best = &m;
  }
  // QMap visits the blocks in block-number order.
  for (auto it = byBlock.cbegin(); it != byBlock.cend(); ++it) {
    const QTextBlock b = doc->findBlockByNumber(it.key());
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(doc);
    sel.cursor.setPosition(blockStart(b));
    sel.cursor.setPosition(blockEnd(b), QTextCursor::KeepAnchor);
    sel.format.setBackground(fsColor(it.value()->level, bg_));
    // Tints the full width of the lines, not just the text.
    sel.format.setProperty(QTextFormat::FullWidthSelection, true);
    sel.format.setProperty(DecorationClass, QString(QStringLiteral("fs-block fs-") + it.value()->level));
    sel.format.setProperty(DecorationData, it.value()->title);
    fsSelections_.append(sel);
  }
  refreshSelections();
}

void EditorPane::refreshSelections() {
  // Search hits come after the foreshadow tints in the list, so both show together.
  QList<QTextEdit::ExtraSelection> all = fsSelections_;
  QTextDocument* doc = edit_->document();
  for (qsizetype i = 0; i < matches_.size(); ++i) {
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(doc);
    sel.cursor.setPosition(matches_[i].from);
    sel.cursor.setPosition(matches_[i].to, QTextCursor::KeepAnchor);
    const bool active = i == activeMatch_;
    // The active hit is solid amber with dark or text-coloured letters. The others are a 30 or 35
    // percent amber tint of the page.
    const bool dark = bg_.lightness() < 128;
    const QColor amber(0xd8, 0xa2, 0x5a);
    sel.format.setBackground(active ? (dark ? QColor(0xb0, 0x84, 0x2a) : amber)
                                    : mix(bg_, amber, dark ? 0.3 : 0.35));
    if (active) sel.format.setForeground(dark ? QColor(0x17, 0x16, 0x14) : fg_);
    sel.format.setProperty(DecorationClass,
                           active ? QStringLiteral("search-hit active") : QStringLiteral("search-hit"));
    all.append(sel);
  }
  edit_->setExtraSelections(all);
}

// ---------------------------------------------------------------------------------------------
// Warning bar

void EditorPane::setCharWatch(const QList<WatchedChar>& watch) {
  watch_ = watch;
  warnDebounce_->start();
}

void EditorPane::recomputeWarnings(bool deadOnly) {
  // Runs while anything is watched or rows are still shown, so a cleared watch list also gets a
  // pass that recomputes the rows.
  if (watch_.isEmpty() && warnRows_.isEmpty()) return;
  // A dead-only pass passes no recent text.
  const QList<WarnRow> rows = liveWarnings(edit_->document()->toPlainText(), watch_, chapterNo_,
                                           deadOnly ? QString() : recent_, warnState_.dismissed(), deadOnly);
  warnRows_ = warnState_.show(rows);
  showWarnRows();
}

void EditorPane::dismissWarning(const QString& key) {
  warnState_.dismiss(key);
  warnRows_.removeIf([&](const WarnRow& r) { return r.key == key; });
  showWarnRows();
}

void EditorPane::showWarnRows() {
  // Each item is a row layout holding a label and a button: the inner widgets are deleted first,
  // then the item, which takes the row layout with it.
  while (QLayoutItem* item = warnRowsLayout_->takeAt(0)) {
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item->widget();
    delete item;
  }
  for (const WarnRow& r : std::as_const(warnRows_)) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(r.text, warnBar_);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(r.warning ? QStringLiteral("warnText") : QStringLiteral("noteText"));
    auto* ok = new QToolButton(warnBar_);
    ok->setText(kWarnDismiss);
    ok->setToolTip(kWarnDismissTip);
    ok->setObjectName(QStringLiteral("warnDismiss"));
    const QString key = r.key;
    // The key is copied into the lambda, so a button still dismisses its own row after warnRows_
    // is rebuilt.
    connect(ok, &QToolButton::clicked, this, [this, key] { dismissWarning(key); });
    row->addWidget(label, 1);
    row->addWidget(ok);
    warnRowsLayout_->addLayout(row);
  }
  warnBar_->setVisible(!warnRows_.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Toasts, page width, voice, context menu

void EditorPane::showToast(const QString& text) {
  toast_->setText(text);
  toast_->adjustSize();
  // Centred horizontally, 40 px above the pane's bottom edge.
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 40);
  toast_->show();
  toast_->raise();
  // A new toast restarts the 2800 ms timer. toastTask_ is 0 when no hide is pending.
  if (toastTask_) scheduler_.cancel(toastTask_);
  toastTask_ = scheduler_.after(kToastMs, this, [this] {
    toastTask_ = 0;
    toast_->hide();
  });
  Q_EMIT toastShown(text);
}

// Empty while no toast is showing.
QString EditorPane::toastText() const { return toast_->isHidden() ? QString() : toast_->text(); }

void EditorPane::setPageWidth(int width) {
  // Emits nothing; the handle reads pageWidth_ when the next drag starts.
  pageWidth_ = width;
  edit_->setMaximumWidth(width);
}

void EditorPane::setVoiceInput(VoiceInput* voice) {
  // Only the old recogniser's connections to this pane are cut.
  if (voice_) disconnect(voice_, nullptr, this, nullptr);
  voice_ = voice;
  // Without a recogniser on this platform the button would only apologise: it is left out.
  voiceButton_->setVisible(voice != nullptr);
  if (!voice) return;
  // Recognised pieces collect in voiceText_; nothing enters the document until the recogniser
  // ends.
  connect(voice, &VoiceInput::finalText, this, [this](const QString& t) { voiceText_ += t; });
  connect(voice, &VoiceInput::failed, this, [this](const QString& code) {
    showToast(QStringLiteral("语音识别失败：") + (code.isEmpty() ? QStringLiteral("unknown") : code));
  });
  connect(voice, &VoiceInput::ended, this, [this] {
    voiceActive_ = false;
    voiceButton_->setText(withIcon(QStringLiteral("🎤"), QStringLiteral("语音输入")));
    // std::exchange empties the buffer as it is read, so a later session starts clean. Text that
    // is only whitespace is dropped.
    const QString text = std::exchange(voiceText_, QString());
    if (text.trimmed().isEmpty()) return;
    insertTextAtCursor(text);
    showToast(QStringLiteral("语音已插入"));
  });
}

void EditorPane::toggleVoice() {
  // A second press while listening asks the recogniser to stop, and the text goes in when it
  // reports ended.
  if (voiceActive_ && voice_) {
    voice_->stop();
    return;
  }
  if (!voice_) return;
  voiceText_.clear();
  if (!voice_->start(QStringLiteral("zh-CN"))) {
    showToast(QStringLiteral("无法启动语音识别"));
    return;
  }
  voiceActive_ = true;
  voiceButton_->setText(withIcon(QStringLiteral("🎤"), QStringLiteral("停止")));
  showToast(QStringLiteral("开始收音，说完点「停止」"));
}

QMenu* EditorPane::buildContextMenu() {
  auto* menu = new QMenu(edit_);
  // Takes the insert menu's stylesheet, which styleChrome keeps up to date with the theme.
  menu->setStyleSheet(insertMenu_->styleSheet());
  auto add = [&](const QString& text, const QString& hint, auto fn) {
    // The text after the tab shows as the shortcut column; no shortcut is bound by it.
    QAction* a = menu->addAction(hint.isEmpty() ? text : text + u'\t' + hint);
    connect(a, &QAction::triggered, this, fn);
    return a;
  };
  add(QStringLiteral("撤销"), QStringLiteral("Ctrl+Z"), [this] { undo(); })->setEnabled(canUndo());
  add(QStringLiteral("重做"), QStringLiteral("Ctrl+Y"), [this] { redo(); })->setEnabled(canRedo());
  menu->addSeparator();
  add(QStringLiteral("复制"), QStringLiteral("Ctrl+C"), [this] { edit_->copy(); });
  add(QStringLiteral("剪切"), QStringLiteral("Ctrl+X"), [this] {
    // Cut goes through an edit scope like typing, so it becomes an undo level and paragraph
    // styling runs after it.
    EditScope scope(this);
    edit_->cut();
  });
  add(QStringLiteral("粘贴"), QStringLiteral("Ctrl+V"), [this] { pasteText(); });
  menu->addSeparator();
  add(QStringLiteral("加粗"), QStringLiteral("Ctrl+B"), [this] { toggleBold(); });
  add(QStringLiteral("在此分段"), QString(), [this] { splitBlock(); });
  // The AI assists join this menu with their panels; until then no entry that does nothing.
  add(QStringLiteral("标为伏笔"), QStringLiteral("Alt+F"), [this] {
    if (const auto anchor = getSelectionAnchor()) Q_EMIT markForeshadow(*anchor);
  });
  menu->addSeparator();
  add(QStringLiteral("全选"), QStringLiteral("Ctrl+A"), [this] { edit_->selectAll(); });
  menu->addSeparator();
  const QString unit = script_ ? QStringLiteral("集") : QStringLiteral("章");
  // Shows count_ as of the last report; choosing it does nothing.
  add(QStringLiteral("本") + unit + QStringLiteral("字数"), QString::number(count_), [] {});
  return menu;
}

// ---------------------------------------------------------------------------------------------
// Display style

void EditorPane::setParagraphStyle(double lineHeight, double indentPx, double gapPx) {
  QTextBlockFormat f;
  // lineHeight is a multiple: 1.8 becomes 180 percent proportional line height.
  f.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
  f.setTextIndent(indentPx);
  f.setBottomMargin(gapPx);
  paraStyle_ = f;
  QTextDocument* doc = edit_->document();
  // Restyling is not a step the author can undo. Turning undo off empties its stack, so with a
  // history the blocks take the new style with the next edit, inside that edit's own step.
  if (canUndo() || canRedo()) return;
  // The caller's quiet_ is saved and put back, since this may run while another operation holds
  // it.
  const bool quiet = quiet_;
  quiet_ = true;
  doc->setUndoRedoEnabled(false);
  styleParagraphs();
  doc->setUndoRedoEnabled(true);
  quiet_ = quiet;
}

void EditorPane::styleParagraphs() {
  // Does nothing until setParagraphStyle has given a style.
  if (!paraStyle_) return;
  const QTextBlockFormat& want = *paraStyle_;
  QTextDocument* doc = edit_->document();
  QTextCursor c(doc);
  bool open = false;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const QTextBlockFormat f = b.blockFormat();
    // Only blocks that differ in one of these four properties are touched. mergeBlockFormat keeps
    // their other properties, such as quote depth or rule marks.
    if (f.lineHeight() == want.lineHeight() && f.lineHeightType() == want.lineHeightType() &&
        f.textIndent() == want.textIndent() && f.bottomMargin() == want.bottomMargin()) {
      continue;
    }
    // The edit block opens at the first block that needs a change, so none is opened when every
    // block already matches.
    if (!open) {
      c.beginEditBlock();
      open = true;
    }
    c.setPosition(b.position());
    c.mergeBlockFormat(want);
  }
  if (open) c.endEditBlock();
}

void EditorPane::setThemeColors(const QColor& bg, const QColor& fg, const QColor& dim, const QColor& line) {
  bg_ = bg;
  fg_ = fg;
  dim_ = dim;
  line_ = line;
  styleChrome();
  // Name colours are chosen by page brightness. Scene lines get a ground 7 percent from the page
  // towards the text colour.
  const bool dark = bg_.lightness() < 128;
  highlighter_->setColors(dark ? QColor(0xd8, 0xb0, 0x6a) : QColor(0x8a, 0x5a, 0x14),
                          dark ? QColor(0x8a, 0x74, 0x4a) : QColor(0xb0, 0x8a, 0x4a), mix(bg_, fg_, 0.07));
  refreshDecorations();  // marks and hits are tints of the page
}

void EditorPane::styleChrome() {
  const bool dark = bg_.lightness() < 128;
  // The bars sit a shade off the page, towards the text colour.
  const QColor bar = mix(bg_, fg_, 0.04);
  const QColor hover = mix(bg_, fg_, 0.10);
  const QColor checked = mix(bg_, fg_, 0.18);
  const QColor raised = mix(bg_, fg_, 0.07);
  const QColor strong = mix(fg_, dark ? QColor(Qt::white) : QColor(Qt::black), 0.3);
  const QColor disabled = mix(dim_, bg_, 0.45);
  const QColor warn = dark ? QColor(0xe0, 0xa0, 0x70) : QColor(0xa0, 0x5a, 0x1e);
  const QColor note = dark ? QColor(0xa9, 0xb5, 0x9a) : QColor(0x4a, 0x66, 0x38);
  const QColor title = dark ? QColor(0xd8, 0xa2, 0x5a) : QColor(0x9a, 0x64, 0x1c);
  // name() gives the #rrggbb form the stylesheets below expect.
  auto n = [](const QColor& c) { return c.name(); };

  QPalette pal = palette();
  pal.setColor(QPalette::Window, bg_);
  pal.setColor(QPalette::Base, bg_);
  pal.setColor(QPalette::Text, fg_);
  pal.setColor(QPalette::WindowText, fg_);
  pal.setColor(QPalette::ButtonText, fg_);
  pal.setColor(QPalette::Button, raised);
  pal.setColor(QPalette::PlaceholderText, disabled);
  pal.setColor(QPalette::Highlight, checked);
  pal.setColor(QPalette::HighlightedText, strong);
  setPalette(pal);

  // The bar's colours are computed here, and the context menu reuses the insert menu's sheet, so a
  // theme change restyles both.
  toolbar_->setStyleSheet(
      QStringLiteral(
          "#editorToolbar{background:%1;border-bottom:1px solid %2;}"
          "QToolButton{color:%3;background:transparent;border:none;padding:4px 8px;border-radius:3px;}"
          "QToolButton:hover{background:%4;}QToolButton:checked{background:%5;color:%6;}"
          "QToolButton:disabled{color:%7;}")
          .arg(n(bar), n(line_), n(fg_), n(hover), n(checked), n(strong), n(disabled)));
  insertMenu_->setStyleSheet(
      QStringLiteral(
          "QMenu{background:%1;color:%2;border:1px solid %3;padding:4px 0;}"
          "QMenu::item{padding:5px 22px;}QMenu::item:selected{background:%4;}"
          "QMenu::item:disabled{color:%5;}QMenu::separator{height:1px;background:%3;margin:4px 8px;}")
          .arg(n(raised), n(fg_), n(line_), n(hover), n(disabled)));
  warnBar_->setStyleSheet(
      QStringLiteral(
          "#warnBar{background:%1;border-bottom:1px solid %2;}"
          "#warnTitle{color:%3;font-weight:600;}#warnText{color:%4;}#noteText{color:%5;}"
          "#warnDismiss{color:%6;background:%7;border:1px solid %2;border-radius:3px;padding:1px 8px;}")
          .arg(n(bar), n(line_), n(title), n(warn), n(note), n(fg_), n(raised)));
  if (symbolBar_) {
    symbolBar_->setStyleSheet(
        QStringLiteral(
            "#symbolBar{background:%1;border-bottom:1px solid %2;}"
            "QToolButton{color:%3;background:%4;border:1px solid %2;padding:2px 8px;border-radius:3px;}"
            "QToolButton:hover{background:%5;}QLabel{color:%6;}"
            "#symbolBarLabel{color:%3;font-weight:600;}")
            .arg(n(bar), n(line_), n(fg_), n(raised), n(hover), n(dim_)));
  }
}

}  // namespace penvale
