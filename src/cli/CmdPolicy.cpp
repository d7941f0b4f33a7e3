// brondavox-cli policy [--set NAME=VALUE ...]: the stored play policy.

#include "app/PlayPolicyStore.h"
#include "cli/CliSupport.h"

namespace {

// Every --set pair is checked before anything is loaded, so one bad pair returns 2 with the store
// untouched. Only then is the policy loaded, the changes applied in the order given, saved once,
// and every value printed.
int runPolicy(const QStringList& args) {
  TPlayPolicySetup policy;
  QList<QPair<QString, std::int32_t>> changes;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] != QLatin1String("--set") || i + 1 >= args.size()) {
      bvx::cli::printError(QStringLiteral("usage: policy [--set NAME=VALUE ...]"));
      return 2;
    }
    const QString assignment = args[++i];
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    const QString name = assignment.left(eq);
    // Parsed before the name is checked but used only once both checks pass; with no '=' it gets
    // an empty string.
    const auto value = ParsePolicyInt32(eq < 0 ? QString() : assignment.mid(eq + 1));
    // Without '=', left(-1) yields the whole argument, so "--set VOLUME" is reported as an unknown
    // value named "VOLUME".
    if (eq < 0 || !PlayPolicyValueNames().contains(name)) {
      bvx::cli::printError(QStringLiteral("unknown policy value \"%1\"; one of: %2")
                               .arg(name, PlayPolicyValueNames().join(QStringLiteral(", "))));
      return 2;
    }
    if (!value) {
      bvx::cli::printError(QStringLiteral("%1 needs a 32-bit integer").arg(name));
      return 2;
    }
    // The values the program itself offers: a byte-sized value past 255 would be stored and then
    // read as its low 8 bits without a word, a negative interval or fade means nothing.
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    PlayPolicyValueRange(name, &minimum, &maximum);
    if (*value < minimum || *value > maximum) {
      bvx::cli::printError(QStringLiteral("%1 must be between %2 and %3, not %4").arg(name).arg(minimum).arg(maximum).arg(*value));
      return 2;
    }
    // A name given twice is kept twice; both are applied in order.
    changes.append({name, *value});
  }

  // Exit status 1 for any load or save failure; an empty problem text falls back to a generic
  // reason.
  const auto storeError = [] {
    const QString problem = PlayPolicyStoreProblem();
    bvx::cli::printError(QStringLiteral("the play policy cannot be stored in %1: %2")
                             .arg(bvx::cli::escapeField(PlayPolicyStorePath()),
                                  problem.isEmpty() ? QStringLiteral("it cannot be written") : problem));
    return 1;
  };
  policy.Init();
  // A failed load stops even a plain listing with no changes.
  if (!Load_Play_Policy(policy)) return storeError();
  if (!changes.isEmpty()) {
    for (const auto& [name, value] : changes) SetPlayPolicyValue(policy, name, value);
    // Nothing is printed that was not stored.
    if (!Save_Play_Policy(policy)) return storeError();
  }
  // The values printed come from the policy in memory after the save, in the order of
  // PlayPolicyValueNames.
  for (const QString& name : PlayPolicyValueNames()) {
    bvx::cli::printLine(name + QLatin1Char('=') + QString::number(PlayPolicyValue(policy, name)));
  }
  return 0;
}

}  // namespace

BRONDAVOX_CLI_COMMAND(policy, "policy [--set NAME=VALUE ...]",
                      "loads the play policy as the program does, applies and saves the changes, "
                      "prints the seven values",
                      runPolicy)
