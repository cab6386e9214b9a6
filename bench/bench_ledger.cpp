// The ledger and knowledge texts that every later prompt carries, on a book with 1,000
// confirmed receipts against the same book cut to 100. Both texts are bounded and read from
// the latest receipt back, so the longer book should cost about the same (ratio close to 1).
// Building the ledger (once per open book) is linear and printed beside them.
// Usage: bench_ledger [ignored arguments]
#include <QCoreApplication>
#include <cstdio>

#include "bench_util.h"
#include "logic/continuity/ledger.h"

using namespace penvale;
using namespace penvale::continuity;
using penvale::bench::medianMs;

namespace {

QString castName(int n) {
  static const char16_t* const surnames = u"沈林周陈许顾苏韩唐宋秦萧温江";
  return QString(QChar(surnames[n % 14])) + QChar(char16_t(0x4E00 + (n * 37) % 2000)) + QString::number(n);
}

// A book of `chapters` receipts: a cast of 60, 80 items, 150 foreshadows, facts reused.
struct Book {
  QHash<QString, Receipt> entries;
  QStringList order;
};

Book makeBook(int chapters) {
  Book b;
  for (int i = 0; i < chapters; ++i) {
    Receipt r;
    r.chapterId = QStringLiteral("c%1").arg(i);
    r.chapterNo = i + 1;
    r.time = QStringLiteral("天启%1年%2月初%3").arg(i / 120 + 1).arg(i / 10 % 12 + 1).arg(i % 9 + 1);
    r.place = QStringLiteral("京城第%1坊").arg(i % 30);
    r.summary = QStringLiteral("这一章里发生的事与它的结果，写成一句话。");
    r.chars = {{castName(i % 60), CharState(i % 5), QStringLiteral("说明%1").arg(i), {}},
               {castName((i * 7) % 60), CharState::Changed, {}, {}}};
    r.items = {{QStringLiteral("物件%1").arg(i % 80), ItemAction(i % 5), castName(i % 60), {}, {}}};
    r.secrets = {{QStringLiteral("第%1个秘密").arg(i), castName(i % 60), {}, i % 4 == 0}};
    r.foreshadows = {{QStringLiteral("伏笔%1").arg(i % 150), PromiseAction(i % 3), {}, false}};
    r.knows = {{castName(i % 60), QStringLiteral("事实%1").arg(i % 300), {}, false},
               {castName((i + 3) % 60), QStringLiteral("事实%1").arg((i * 3) % 300), {}, i % 5 == 0}};
    r.unknows = {{castName((i + 11) % 60), QStringLiteral("事实%1").arg((i * 7) % 300)}};
    r.at = 1;
    r.confirmedAt = 2;
    b.entries.insert(r.chapterId, r);
    b.order << r.chapterId;
  }
  b.order << QStringLiteral("next");  // the chapter being written
  return b;
}

struct Figures {
  double build = 0, ledger = 0, knowledge = 0;
  qsizetype ledgerChars = 0, knowledgeChars = 0;
};

Figures measure(const Book& book) {
  Figures f;
  f.build = medianMs(21, [&] { Ledger(book.entries, book.order); });
  const Ledger ledger(book.entries, book.order);
  const QString current = QStringLiteral("next");
  f.ledger = medianMs(201, [&] { f.ledgerChars = ledgerText(ledger, current).size(); });
  f.knowledge = medianMs(201, [&] { f.knowledgeChars = knowledgeText(ledger, current).size(); });
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Figures small = measure(makeBook(100));
  const Figures large = measure(makeBook(1000));
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "ledger text:     100 receipts %.4f ms (%lld chars), 1,000 receipts %.4f ms (%lld chars): %.2f×\n",
      small.ledger, qlonglong(small.ledgerChars), large.ledger, qlonglong(large.ledgerChars),
      ratio(large.ledger, small.ledger));
  std::printf(
      "knowledge text:  100 receipts %.4f ms (%lld chars), 1,000 receipts %.4f ms (%lld chars): %.2f×\n",
      small.knowledge, qlonglong(small.knowledgeChars), large.knowledge, qlonglong(large.knowledgeChars),
      ratio(large.knowledge, small.knowledge));
  std::printf("ledger build (once per open book): 100 %.3f ms, 1,000 %.3f ms: %.2f×\n", small.build,
              large.build, ratio(large.build, small.build));
  return 0;
}
