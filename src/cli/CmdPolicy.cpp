// brondavox-cli policy [--set NAME=VALUE ...]: the stored play policy.

#include "app/PlayPolicyStore.h"
#include "cli/CliSupport.h"

namespace {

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
    const auto value = ParsePolicyInt32(eq < 0 ? QString() : assignment.mid(eq + 1));
    if (eq < 0 || !PlayPolicyValueNames().contains(name)) {
      bvx::cli::printError(QStringLiteral("unknown policy value \"%1\"; one of: %2")
                               .arg(name, PlayPolicyValueNames().join(QStringLiteral(", "))));
      return 2;
    }
    if (!value) {
      bvx::cli::printError(QStringLiteral("%1 needs a 32-bit integer").arg(name));
      return 2;
    }
    changes.append({name, *value});
  }

  policy.Init();
  Load_Play_Policy(policy);
  if (!changes.isEmpty()) {
    for (const auto& [name, value] : changes) SetPlayPolicyValue(policy, name, value);
    Save_Play_Policy(policy);
  }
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
