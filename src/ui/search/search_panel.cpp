/*
 * Runs the find-and-replace panel over the editor in two modes, with mode_ choosing the path each
 * action takes. In chapter mode, typing is debounced and then handed to the EditorPane, which
 * marks, counts, selects and replaces the matches itself. In book mode, every query change runs
 * search::searchBook at once over the chapters function and block-text cache given by setBook, and
 * builds clickable result rows from hits_. Book-wide replacement is only confirmed here and then
 * emitted as replaceBook. Every action ends in updateLabels, which derives the count, tip, bench
 * line and button states from mode_, hits_ and the pane.
 */
#include "ui/search/search_panel.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "logic/search/block_text.h"
#include "logic/workspace/prompter.h"
#include "logic/workspace/settings.h"
#include "ui/editor/editor_pane.h"

namespace penvale {

namespace {

// Dynamic property names set on result labels; eventFilter reads them on mouse release to learn
// which chapter and hit a row opens, and a watched object without kHitChapter is not treated as a
// hit.
const char* const kHitChapter = "penvaleHitChapter";
const char* const kHitIndex = "penvaleHitIndex";

// Snippet pieces are escaped before being wrapped in rich text, so a '<' or '&' in the prose shows
// literally instead of being read as markup.
QString escaped(QStringView s) { return s.toString().toHtmlEscaped(); }

}  // namespace

SearchPanel::SearchPanel(Scheduler& scheduler, Prompter& prompter, QWidget* parent)
    : QFrame(parent), scheduler_(scheduler), prompter_(prompter) {
  setObjectName(QStringLiteral("searchPanel"));
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(420);
  // Chapter mode marks the editor only once typing has paused for kSearchDebounceMs (180 ms); the
  // Debouncer is owned by the panel, so its callback cannot outlive `this`.
  debounce_ = std::make_unique<Debouncer>(scheduler_, kSearchDebounceMs, this, [this] { refreshChapter(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 10, 12, 10);
  outer->setSpacing(6);

  auto* row1 = new QHBoxLayout;
  row1->setSpacing(4);
  query_ = new QLineEdit(this);
  query_->setObjectName(QStringLiteral("searchQuery"));
  query_->setPlaceholderText(QStringLiteral("查找内容"));
  // The filter lets eventFilter take Esc and Enter before the line edit does.
  query_->installEventFilter(this);
  auto tool = [this](const QString& text, const QString& tip) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    // NoFocus keeps focus in the query field after a button click, so Enter goes on stepping
    // through hits.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    return b;
  };
  case_ = tool(QStringLiteral("Aa"), QStringLiteral("区分大小写"));
  case_->setCheckable(true);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("searchCount"));
  count_->setMinimumWidth(52);
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  prev_ = tool(QStringLiteral("‹"), QStringLiteral("上一处"));
  next_ = tool(QStringLiteral("›"), QStringLiteral("下一处"));
  close_ = tool(QStringLiteral("×"), QStringLiteral("关闭 (Esc)"));
  row1->addWidget(query_, 1);
  row1->addWidget(case_);
  row1->addWidget(count_);
  row1->addWidget(prev_);
  row1->addWidget(next_);
  row1->addWidget(close_);
  outer->addLayout(row1);

  auto* row2 = new QHBoxLayout;
  row2->setSpacing(4);
  auto flat = [this](const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  // Left empty here; setUnit fills it with "本" plus the unit once all widgets exist.
  chapterMode_ = flat(QString());
  bookMode_ = flat(QStringLiteral("全书"));
  chapterMode_->setCheckable(true);
  bookMode_->setCheckable(true);
  // Chapter mode is the starting mode, matching mode_'s initial value.
  chapterMode_->setChecked(true);
  chapterMode_->setObjectName(QStringLiteral("searchModeChapter"));
  bookMode_->setObjectName(QStringLiteral("searchModeBook"));
  replaceToggle_ = flat(QStringLiteral("替换"));
  replaceToggle_->setObjectName(QStringLiteral("searchReplaceToggle"));
  row2->addWidget(chapterMode_);
  row2->addWidget(bookMode_);
  row2->addStretch(1);
  row2->addWidget(replaceToggle_);
  outer->addLayout(row2);

  replaceRow_ = new QWidget(this);
  auto* row3 = new QHBoxLayout(replaceRow_);
  row3->setContentsMargins(0, 0, 0, 0);
  row3->setSpacing(4);
  replace_ = new QLineEdit(replaceRow_);
  replace_->setObjectName(QStringLiteral("searchReplace"));
  replace_->setPlaceholderText(QStringLiteral("替换为（留空＝删除）"));
  replace_->installEventFilter(this);
  replaceOne_ = flat(QStringLiteral("替换"));
  replaceAll_ = flat(QStringLiteral("全部替换"));
  replaceOne_->setObjectName(QStringLiteral("searchReplaceOne"));
  replaceAll_->setObjectName(QStringLiteral("searchReplaceAll"));
  row3->addWidget(replace_, 1);
  row3->addWidget(replaceOne_);
  row3->addWidget(replaceAll_);
  replaceRow_->hide();
  outer->addWidget(replaceRow_);

  tip_ = new QLabel(this);
  tip_->setObjectName(QStringLiteral("searchTip"));
  tip_->setTextFormat(Qt::PlainText);
  tip_->setWordWrap(true);
  bench_ = new QLabel(this);
  bench_->setObjectName(QStringLiteral("searchBench"));
  bench_->setTextFormat(Qt::PlainText);
  cached_ = new QLabel(QStringLiteral("正文已缓存，同一个词重搜不再重解析"), this);
  cached_->setObjectName(QStringLiteral("searchCached"));
  outer->addWidget(tip_);
  outer->addWidget(bench_);
  outer->addWidget(cached_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("searchResults"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_ = new QWidget(scroll_);
  results_->setObjectName(QStringLiteral("searchResultList"));
  resultsLayout_ = new QVBoxLayout(results_);
  resultsLayout_->setContentsMargins(0, 0, 0, 0);
  resultsLayout_->setSpacing(2);
  // The trailing stretch keeps rows packed at the top; buildResults removes every item but this
  // one and inserts rows before it.
  resultsLayout_->addStretch(1);
  scroll_->setWidget(results_);
  scroll_->hide();
  outer->addWidget(scroll_, 1);

  connect(query_, &QLineEdit::textChanged, this, [this] { onQueryChanged(); });
  connect(case_, &QToolButton::toggled, this, [this] { onQueryChanged(); });
  connect(prev_, &QToolButton::clicked, this, [this] { step(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { step(1); });
  connect(close_, &QToolButton::clicked, this, &SearchPanel::closePanel);
  connect(chapterMode_, &QPushButton::clicked, this, [this] { setMode(Mode::Chapter); });
  connect(bookMode_, &QPushButton::clicked, this, [this] { setMode(Mode::Book); });
  connect(replaceToggle_, &QPushButton::clicked, this, [this] { setReplaceVisible(!replaceVisible()); });
  connect(replaceOne_, &QPushButton::clicked, this, &SearchPanel::replaceOne);
  // In book mode, replace-all goes through a confirmation and a signal; in chapter mode it edits
  // the editor directly.
  connect(replaceAll_, &QPushButton::clicked, this, [this] {
    if (mode_ == Mode::Book)
      askReplaceBook();
    else
      replaceAllHits();
  });
  // Called last because it writes chapterMode_'s text and updateLabels reads widgets built above;
  // the panel then starts hidden.
  setUnit(unit_);
  updateLabels();
  styleSelf();
  hide();
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::setUnit(const QString& unit) {
  unit_ = unit;
  chapterMode_->setText(QStringLiteral("本") + unit_);
  updateLabels();
}

// pane_ is a QPointer, so it becomes null if the editor is destroyed; every use below checks it
// first.
void SearchPanel::setEditor(EditorPane* pane) { pane_ = pane; }

// Only the cache pointer is stored, so the caller must keep it alive while book searches can run.
void SearchPanel::setBook(std::function<QList<search::BookChapter>()> chapters,
                          search::BlockTextCache* cache) {
  chapters_ = std::move(chapters);
  cache_ = cache;
}

void SearchPanel::setCurrentChapter(const QString& chapterId) {
  // A repeated notice for the same chapter returns early and does not reset the active hit.
  if (chapterId == currentId_) return;
  currentId_ = chapterId;
  // Only a visible chapter-mode panel with a query searches now; otherwise the next open or mode
  // switch refreshes.
  if (isVisible() && mode_ == Mode::Chapter && !query().isEmpty()) refreshChapter();
}

QString SearchPanel::query() const { return query_->text(); }

void SearchPanel::setQuery(const QString& q) { query_->setText(q); }

bool SearchPanel::caseSensitive() const { return case_->isChecked(); }

// isHidden on the row itself gives the right answer even while the whole panel is hidden, where
// isVisible would be false.
bool SearchPanel::replaceVisible() const { return !replaceRow_->isHidden(); }

void SearchPanel::setReplaceVisible(bool on) {
  replaceRow_->setVisible(on);
  replaceToggle_->setText(on ? QStringLiteral("收起替换") : QStringLiteral("替换"));
  Q_EMIT resized();
}

void SearchPanel::openPanel(bool withReplace) {
  if (withReplace) setReplaceVisible(true);
  // Captured before show(), so searches run again only when the panel was actually hidden;
  // reopening an open panel just refocuses.
  const bool wasHidden = isHidden();
  show();
  raise();
  focusQuery();
  // Closing cleared the editor's marks: they come back with the panel.
  if (wasHidden && !query().isEmpty()) {
    if (mode_ == Mode::Chapter)
      refreshChapter();
    else
      runBook();
  }
  Q_EMIT resized();
}

void SearchPanel::closePanel() {
  // A pending debounce would otherwise re-mark the editor after the panel has closed.
  debounce_->cancel();
  if (pane_) pane_->clearSearchHighlight();
  hide();
  Q_EMIT closed();
}

void SearchPanel::focusQuery() {
  query_->setFocus(Qt::ShortcutFocusReason);
  query_->selectAll();
}

void SearchPanel::setMode(Mode mode) {
  mode_ = mode;
  // Both checkable buttons are set explicitly, since nothing else keeps exactly one checked;
  // clicking the already checked one would otherwise uncheck it.
  chapterMode_->setChecked(mode == Mode::Chapter);
  bookMode_->setChecked(mode == Mode::Book);
  debounce_->cancel();
  // Entering book mode removes the chapter marks; leaving it empties hits_ and rebuilds the list,
  // which hides the scroll area.
  if (mode == Mode::Book) {
    if (pane_) pane_->clearSearchHighlight();
    runBook();
  } else {
    hits_ = {};
    buildResults();
    refreshChapter();
  }
  Q_EMIT resized();
}

void SearchPanel::onQueryChanged() {
  // Book mode searches on every change without the debounce; chapter mode waits for the pause.
  if (mode_ == Mode::Book) {
    runBook();
    return;
  }
  debounce_->start();
}

// Chapter mode: the hits counted again from the first one, all marked, the first selected.
void SearchPanel::refreshChapter() {
  // Direct callers (step, replace, mode switch) make any timer still pending redundant, so it is
  // cancelled here.
  debounce_->cancel();
  if (mode_ != Mode::Chapter || !pane_) {
    updateLabels();
    return;
  }
  const QString q = query();
  if (q.isEmpty()) {
    pane_->clearSearchHighlight();
  } else {
    pane_->setSearchHighlight(q, caseSensitive(), 0);
    if (pane_->matchCount() > 0) pane_->gotoMatch(0);
  }
  updateLabels();
}

// Ignored when there is no editor or no match to select.
void SearchPanel::setActive(int index) {
  if (!pane_ || pane_->matchCount() == 0) return;
  pane_->gotoMatch(index);
  updateLabels();
}

void SearchPanel::step(int delta) {
  if (mode_ != Mode::Chapter || !pane_ || pane_->matchCount() == 0) return;
  // If typing is still being debounced, the marks are brought up to date first, so stepping walks
  // the current query's hits.
  if (debounce_->pending()) refreshChapter();
  pane_->gotoMatch(pane_->activeMatch() + delta);
  updateLabels();
}

void SearchPanel::replaceOne() {
  if (query().isEmpty()) return;
  if (mode_ == Mode::Book) {
    askReplaceBook();
    return;
  }
  if (!pane_) return;
  if (debounce_->pending()) refreshChapter();
  // A negative active index means none is selected, so the first hit is replaced.
  const int active = qMax(0, pane_->activeMatch());
  // A return of 0 means nothing was replaced, and the labels are left as they were.
  if (pane_->replaceMatchAt(active, replace_->text()) == 0) return;
  // With hits left, the active one is shown again; with none left, the highlight is reset with -1
  // as the active index.
  if (pane_->matchCount() > 0)
    pane_->gotoMatch(pane_->activeMatch());
  else
    pane_->setSearchHighlight(query(), caseSensitive(), -1);
  updateLabels();
}

void SearchPanel::replaceAllHits() {
  if (!pane_ || query().isEmpty()) return;
  if (debounce_->pending()) refreshChapter();
  const int n = pane_->matchCount();
  if (n == 0) return;
  // A single hit is replaced without asking; with, say, 5 hits the prompt names all 5 and mentions
  // Ctrl+Z.
  if (n > 1 &&
      !prompter_.confirm(QStringLiteral("把本%1里的 %2 处都换掉？可以用 Ctrl+Z 撤销。").arg(unit_).arg(n)))
    return;
  pane_->replaceAllMatches(replace_->text());
  updateLabels();
}

// The whole book cannot be undone: both replace buttons ask first.
void SearchPanel::askReplaceBook() {
  const QString q = query();
  // Needs a query and hits from the last runBook; with hits_.total at 0 nothing is asked.
  if (q.isEmpty() || hits_.total == 0) return;
  // Used only in the prompt: an empty replacement reads as "（空）" there, while the signal below
  // still carries the real empty text.
  const QString r = replace_->text().isEmpty() ? QStringLiteral("（空）") : replace_->text();
  if (!prompter_.confirm(
          QStringLiteral(
              "把全书所有「%1」都换成「%2」？\n\n这会改动多个%3，撤不回来；替换前会自动做一份整书备份。")
              .arg(q, r, unit_)))
    return;
  // The panel changes no chapters itself; the receiver does the work, and refreshBook can then
  // search again.
  Q_EMIT replaceBook(q, replace_->text(), caseSensitive());
}

void SearchPanel::runBook() {
  // Reset first so an empty query, or missing chapters or cache, leaves an empty list and a zero
  // count.
  hits_ = {};
  benchMs_ = 0;
  if (mode_ == Mode::Book && !query().isEmpty() && chapters_ && cache_) {
    QElapsedTimer timer;
    timer.start();
    // Runs synchronously, calling chapters_() afresh each time; the timer measures it for the
    // bench line.
    hits_ = search::searchBook(*cache_, chapters_(), query(), caseSensitive(), kSnippetsShown);
    benchMs_ = timer.elapsed();
  }
  buildResults();
  updateLabels();
  Q_EMIT resized();
}

void SearchPanel::refreshBook() {
  if (isVisible() && mode_ == Mode::Book) runBook();
}

// hitIndex serves as both the active index for the highlight and the match to go to.
void SearchPanel::syncAfterOpen(int hitIndex) {
  if (!pane_ || query().isEmpty()) return;
  pane_->setSearchHighlight(query(), caseSensitive(), hitIndex);
  if (pane_->matchCount() > 0) pane_->gotoMatch(hitIndex);
  updateLabels();
}

void SearchPanel::buildResults() {
  // Everything but the closing stretch goes.
  while (resultsLayout_->count() > 1) {
    QLayoutItem* item = resultsLayout_->takeAt(0);
    delete item->widget();
    delete item;
  }
  int at = 0;
  // `at` advances so rows go in order, all ahead of the stretch.
  auto add = [&](QWidget* w) { resultsLayout_->insertWidget(at++, w); };
  auto clickable = [this](QLabel* l, const QString& chapterId, int hit) {
    l->setProperty(kHitChapter, chapterId);
    l->setProperty(kHitIndex, hit);
    l->setCursor(Qt::PointingHandCursor);
    // The filter routes mouse releases on the label to SearchPanel::eventFilter.
    l->installEventFilter(this);
  };
  int groups = 0;
  for (const search::ChapterHits& c : hits_.chapters) {
    // At most kResultGroupsShown (200) groups are built; the 201st chapter breaks the loop.
    if (groups++ >= kResultGroupsShown) break;
    auto* head = new QLabel(results_);
    head->setObjectName(QStringLiteral("searchGroup"));
    head->setTextFormat(Qt::PlainText);
    // The volume title is prefixed only when the chapter has one.
    const QString where = c.volTitle.isEmpty() ? c.title : c.volTitle + QStringLiteral(" · ") + c.title;
    head->setText(where + QStringLiteral("　%1 处").arg(c.hits.size()));
    add(head);
    for (int i = 0; i < c.hits.size() && i < kSnippetsShown; ++i) {
      const search::Hit& h = c.hits[i];
      const QStringView s(h.snippet);
      auto* line = new QLabel(results_);
      line->setObjectName(QStringLiteral("searchSnippet"));
      line->setTextFormat(Qt::RichText);
      line->setWordWrap(true);
      // The snippet is split into text before snippetAt, the match clamped to the snippet's end,
      // and the rest; e.g. "abcdef" with snippetAt 2 and len 10 gives "ab", "cdef" and "", so no
      // slice runs past the end.
      line->setText(escaped(s.first(h.snippetAt)) + QStringLiteral("<b style=\"color:#d8a25a\">") +
                    escaped(s.sliced(h.snippetAt, qMin<qsizetype>(h.len, s.size() - h.snippetAt))) +
                    QStringLiteral("</b>") +
                    escaped(s.sliced(qMin<qsizetype>(s.size(), h.snippetAt + h.len))));
      line->setToolTip(QStringLiteral("跳到这一处"));
      clickable(line, c.chapterId, i);
      add(line);
    }
    // Five hits, for example, show 3 snippets and "还有 2 处…", which opens that chapter's first hit.
    if (c.hits.size() > kSnippetsShown) {
      auto* more = new QLabel(QStringLiteral("还有 %1 处…").arg(c.hits.size() - kSnippetsShown), results_);
      more->setObjectName(QStringLiteral("searchMore"));
      clickable(more, c.chapterId, 0);
      add(more);
    }
  }
  // Counts the chapters left out, e.g. 230 chapters with hits report 30 more.
  if (hits_.chapters.size() > kResultGroupsShown) {
    auto* rest = new QLabel(QStringLiteral("只列出前 %1 个%2，还有 %3 个%2也有命中")
                                .arg(kResultGroupsShown)
                                .arg(unit_)
                                .arg(hits_.chapters.size() - kResultGroupsShown),
                            results_);
    rest->setObjectName(QStringLiteral("searchRest"));
    add(rest);
  }
  // The result area is shown only when some chapter has a hit.
  scroll_->setVisible(!hits_.chapters.isEmpty());
}

void SearchPanel::updateLabels() {
  const QString q = query();
  const bool book = mode_ == Mode::Book;
  // n is the book total, or the pane's match count in chapter mode; without a pane or query it
  // stays 0.
  int n = 0;
  if (book)
    n = hits_.total;
  else if (pane_ && !q.isEmpty())
    n = pane_->matchCount();
  if (q.isEmpty())
    count_->clear();
  else if (n == 0)
    count_->setText(QStringLiteral("无"));
  else if (book)
    count_->setText(QStringLiteral("%1 处").arg(n));
  else
    count_->setText(QStringLiteral("%1/%2").arg(qMax(0, pane_->activeMatch()) + 1).arg(n));

  if (book) {
    if (q.isEmpty())
      tip_->setText(QStringLiteral("输入关键词，搜遍这部作品的所有%1").arg(unit_));
    else if (n == 0)
      tip_->setText(QStringLiteral("没有找到「%1」").arg(q));
    else
      tip_->clear();
  } else {
    if (q.isEmpty())
      tip_->setText(QStringLiteral("输入关键词，正文里会即时标黄"));
    else if (n == 0)
      tip_->setText(QStringLiteral("本%1里没有找到「%2」").arg(unit_, q));
    else
      tip_->setText(QStringLiteral("回车跳到下一处，Shift+回车回上一处"));
  }
  // An empty tip is hidden so it leaves no blank row.
  tip_->setVisible(!tip_->text().isEmpty());
  const bool bench = book && !q.isEmpty();
  if (bench)
    bench_->setText((n > 0 ? QStringLiteral("%1 处").arg(n) : QStringLiteral("无命中")) +
                    QStringLiteral(" · 扫 %1 万字 · %2 ms")
                        .arg(double(hits_.scanned) / 10000.0, 0, 'f', 1)
                        .arg(benchMs_));
  bench_->setVisible(bench);
  cached_->setVisible(bench);
  // Previous and next work only in chapter mode; the replace buttons work in either mode whenever
  // there are hits.
  prev_->setEnabled(!book && n > 0);
  next_->setEnabled(!book && n > 0);
  replaceOne_->setEnabled(n > 0);
  replaceAll_->setEnabled(n > 0);
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event) {
  // Only the two line edits get key handling: Esc closes, Enter in the replace field replaces one,
  // and Enter in the query steps forward (with Shift, back).
  if (event->type() == QEvent::KeyPress && (watched == query_ || watched == replace_)) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (k->key() == Qt::Key_Escape) {
      closePanel();
      return true;
    }
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      if (watched == replace_)
        replaceOne();
      else
        step((k->modifiers() & Qt::ShiftModifier) ? -1 : 1);
      return true;
    }
  }
  // Any watched object carrying kHitChapter opens its hit, sending the query and case flag along
  // for the receiver.
  if (event->type() == QEvent::MouseButtonRelease) {
    const QVariant chapter = watched->property(kHitChapter);
    if (chapter.isValid()) {
      Q_EMIT openHit(chapter.toString(), watched->property(kHitIndex).toInt(), query(), caseSensitive());
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void SearchPanel::keyPressEvent(QKeyEvent* event) {
  // Esc pressed anywhere else in the panel also closes it.
  if (event->key() == Qt::Key_Escape) {
    closePanel();
    return;
  }
  QFrame::keyPressEvent(event);
}

// The colours are stored and the style sheet is rebuilt, since it embeds them as literals.
void SearchPanel::setColors(const ThemeColors& c) {
  bg_ = c.bg;
  fg_ = c.fg;
  dim_ = c.dim;
  line_ = c.line;
  styleSelf();
}

void SearchPanel::styleSelf() {
  // Placeholders follow the arg order: %1 background, %2 text, %3 dim, %4 line; rules select
  // widgets by the object names set in the constructor and buildResults.
  setStyleSheet(
      QStringLiteral(
          "#searchPanel { background: %1; border: 1px solid %4; border-radius: 6px; }"
          "#searchPanel QLabel { color: %2; background: transparent; }"
          "#searchPanel QLabel#searchTip, #searchPanel QLabel#searchCached, #searchPanel QLabel#searchRest,"
          " #searchPanel QLabel#searchCount, #searchPanel QLabel#searchBench { color: %3; font-size: 12px; }"
          "#searchPanel QLabel#searchGroup { color: %3; font-size: 12px; padding-top: 6px; }"
          "#searchPanel QLabel#searchSnippet { padding: 3px 6px; border-radius: 3px; }"
          "#searchPanel QLabel#searchSnippet:hover { background: %4; }"
          "#searchPanel QLabel#searchMore { color: #d8a25a; font-size: 12px; padding: 2px 6px; }"
          "#searchPanel QLineEdit { background: transparent; color: %2; border: 1px solid %4;"
          " border-radius: 3px; padding: 4px 6px; }"
          "#searchPanel QToolButton { color: %2; border: none; padding: 2px 6px; }"
          "#searchPanel QToolButton:checked { color: #d8a25a; background: %4; border-radius: 3px; }"
          "#searchPanel QToolButton:disabled { color: %3; }"
          "#searchPanel QPushButton { color: %2; background: transparent; border: 1px solid %4;"
          " border-radius: 3px; padding: 3px 10px; font-size: 12px; }"
          "#searchPanel QPushButton:checked { color: #d8a25a; border-color: #d8a25a; }"
          "#searchPanel QPushButton:disabled { color: %3; }"
          "#searchPanel QScrollArea, #searchResultList { background: transparent; }")
          .arg(bg_, fg_, dim_, line_));
}

}  // namespace penvale
