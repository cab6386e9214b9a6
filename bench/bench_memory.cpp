// The book memory on a long book: the form-of-address check for 300 character cards over 2,000
// chapters against one pass over the same text (the text is indexed once, not searched per card,
// suffix and chapter); the facts text on a memory of 1,000 chapters against one of 100 (bounded:
// about 1); pending detection, which hashes every chapter, against reading the chapters' texts.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <cstdio>

#include "bench_util.h"
#include "core/text.h"
#include "logic/continuity/memory.h"
#include "logic/continuity/memory_checks.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::bench::medianMs;

namespace {

const QString kWords =
    QStringLiteral("风雪夜里他推开门炉火映着旧账本谁也没有说话窗外马蹄声渐远她把信压在砚台下灯花爆了一下");
const QString kSurnames = QStringLiteral("沈顾周陆林苏秦许韩魏蒋楚叶萧杜方程温宋邵");
const QString kGiven = QStringLiteral("砚墨川岚舟青澜远昭宁瑜琛衡晏珩骁");
const QStringList kForms = {QStringLiteral("公子"), QStringLiteral("大人"), QStringLiteral("姑娘"),
                            QStringLiteral("掌柜"), QStringLiteral("二爷")};

QString sentence(QRandomGenerator& rng, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += kWords[int(rng.bounded(quint32(kWords.size())))];
  return s + QStringLiteral("。");
}

QString cardName(int i) {
  return QString(kSurnames[i % kSurnames.size()]) + kGiven[(i / kSurnames.size()) % kGiven.size()] +
         kGiven[(i * 7) % kGiven.size()];
}

// A chapter of about 3,000 characters naming a few cards, some by a form of address.
QString chapterText(QRandomGenerator& rng, int cards) {
  QString t;
  for (int p = 0; p < 60; ++p) {
    t += sentence(rng, 40 + int(rng.bounded(20u)));
    if (p % 6 == 0) {
      const int c = int(rng.bounded(quint32(cards)));
      t += cardName(c);
      if (rng.bounded(3u) == 0)
        t += QString(cardName(c)[0]) + kForms[int(rng.bounded(quint32(kForms.size())))];
    }
    t += u'\n';
  }
  return t;
}

// Text drawn from the common Chinese range: a book's hooks and terms use far more characters
// than the small word list of the chapter bodies.
QString wideText(QRandomGenerator& rng, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += QChar(char16_t(0x4e00 + rng.bounded(0x51a5u)));
  return s;
}

BookMemory memoryOf(int chapters, QRandomGenerator& rng) {
  BookMemory m;
  for (int n = 1; n <= chapters; ++n) {
    MemDigest d;
    d.title = QStringLiteral("第%1章").arg(n);
    d.summary = sentence(rng, 150);
    m.chapters.insert(QStringLiteral("c%1").arg(n), d);
    MemForeshadow f;
    f.id = QStringLiteral("F%1").arg(n);
    f.content = wideText(rng, 12) + QStringLiteral("，") + wideText(rng, 10);
    f.plantCh = f.lastCh = n;
    f.who = QStringList{cardName(n % 300)};
    m.fs.insert(f.id, f);
    m.timeline.append({n, sentence(rng, 10), QString(), {}, d.title});
    if (n % 2 == 0) {
      MemTerm t{wideText(rng, 3), wideText(rng, 20), n};
      m.terms.insert(t.term, t);
    }
  }
  for (int i = 0; i < chapters / 2; ++i) {
    MemCharacter c;
    c.name = cardName(i) + QString::number(i / 300);
    c.aliases = QStringList{cardName(i).right(2) + QStringLiteral("哥")};
    c.firstCh = i + 1;
    m.chars.insert(c.name, c);
  }
  m.maxCh = chapters;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QRandomGenerator rng(20261217);

  // --- form of address: 300 cards over 2,000 chapters.
  constexpr int kCards = 300;
  constexpr int kChapters = 2000;
  BookMemory cards;
  for (int i = 0; i < kCards; ++i) {
    MemCharacter c;
    c.name = cardName(i);
    c.firstCh = 1;
    cards.chars.insert(c.name, c);
  }
  QList<ConChapter> book;
  qsizetype chars = 0;
  for (int n = 1; n <= kChapters; ++n) {
    book.append({n, chapterText(rng, kCards), QString()});
    chars += book.last().text.size();
  }
  int issues = 0;
  qint64 sink = 0;
  const double onePass = medianMs(5, [&] {
    for (const ConChapter& c : book)
      for (QChar ch : c.text) sink += ch == u'沈' ? 1 : 0;
  });
  const double forms = medianMs(5, [&] { issues = int(addressIssues(cards, book).size()); });
  std::printf("book: %d chapters, %lld characters; %d cards\n", kChapters, qint64(chars), kCards);
  std::printf("one pass over the text:      %8.1f ms\n", onePass);
  std::printf("form-of-address check:       %8.1f ms  (%.2f x one pass; %d issues)\n", forms, forms / onePass,
              issues);

  // --- facts text: memory of 1,000 chapters against 100.
  const QString current = chapterText(rng, kCards);
  const auto factsMs = [&](int chapters) {
    QRandomGenerator local(7);
    const BookMemory m = memoryOf(chapters, local);
    QStringList ids;
    for (int n = 1; n <= chapters + 1; ++n) ids << QStringLiteral("c%1").arg(n);
    const QString cur = QStringLiteral("c%1").arg(chapters + 1);
    qsizetype len = 0;
    const double build = medianMs(11, [&] { len += (FactsIndex(m), 1); });
    const FactsIndex index(m);
    const double ms = medianMs(51, [&] { len += bookFactsText(index, m, current, ids, cur).size(); });
    sink += len;
    std::printf("facts index, %4d chapters:  %8.3f ms (made once per memory change)\n", chapters, build);
    return ms;
  };
  const double facts100 = factsMs(100);
  const double facts1000 = factsMs(1000);
  std::printf("facts text, 100 chapters:    %8.3f ms\n", facts100);
  std::printf("facts text, 1,000 chapters:  %8.3f ms  (%.2f x 100 chapters)\n", facts1000,
              facts1000 / facts100);

  // --- pending detection: hash every chapter against reading the chapters' texts.
  QList<MemChapter> chapters;
  BookMemory built;
  for (int n = 1; n <= kChapters; ++n) {
    QString html;
    for (QStringView line : QStringView(book[n - 1].text).split(u'\n'))
      if (!line.isEmpty()) html += QStringLiteral("<p>　　") + line + QStringLiteral("</p>");
    chapters.append({QStringLiteral("c%1").arg(n), QStringLiteral("第%1章").arg(n), html});
    built.chapters[chapters.last().id].hash = chapterHash(chapters.last().title, memoryPlainText(html));
  }
  chapters[777].content += QStringLiteral("<p>改了一句。</p>");
  qsizetype pending = 0;
  const double read = medianMs(5, [&] {
    for (const MemChapter& c : chapters) sink += text::plainText(c.content).size();
  });
  const double hashed = medianMs(5, [&] { pending = continuity::pendingChapters(built, chapters).size(); });
  std::printf("reading the chapters' texts: %8.1f ms\n", read);
  std::printf("pending detection (hashing): %8.1f ms  (%.2f x reading; %lld pending, expected 1)\n", hashed,
              hashed / read, qint64(pending));
  return sink == -1 ? 1 : 0;
}
