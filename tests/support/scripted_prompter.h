#pragma once
// The prompter a test answers: every alert and question is recorded; a question takes the next
// scripted answer, or `defaultAnswer` once the script is used up.
#include <QList>
#include <QStringList>

#include "logic/workspace/app.h"

namespace penvale::testing {

class ScriptedPrompter final : public Prompter {
 public:
  void alert(const QString& text) override { alerts << text; }
  bool confirm(const QString& text) override {
    questions << text;
    return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
  }
  QStringList alerts, questions;
  QList<bool> answers;
  bool defaultAnswer = true;
};

}  // namespace penvale::testing
