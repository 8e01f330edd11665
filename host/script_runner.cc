/*
 * Runs a script line by line against one loaded plug-in. Each line is parsed; a statement is
 * turned into argument arrays, the plug-in's entry point is called, and an assigned result is
 * formatted to `out`. Parse errors and statements that cannot run are written to `err` with their
 * line number, and the script goes on. The count of such lines is returned.
 */
#include "host/script_runner.h"

#include <memory>
#include <string>
#include <vector>

#include "host/array_format.h"
#include "host/statement_parser.h"

namespace hyxhost {
namespace {

struct ArrayDeleter {
  void operator()(HvArray* array) const { hvDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<HvArray, ArrayDeleter>;

// A text argument becomes a 1 x length text array; a number becomes a 1x1 double.
ArrayPtr makeArgument(const Argument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument))
    return ArrayPtr(hvCreateText(text->data(), text->size()));
  return ArrayPtr(hvCreateDoubleScalar(std::get<double>(argument)));
}

// Calls the plug-in once; returns the reason when the call cannot be made.
std::string runStatement(const Plugin& plugin, const Statement& statement, std::ostream& out,
                         const RunOptions& options) {
  // A script can call only the plug-in's own base name.
  if (statement.function != plugin.name)
    return "unknown function '" + statement.function + "' (the plug-in is '" + plugin.name +
           "')";
  // `owned` keeps the argument arrays alive for the call and destroys them on any return; `inputs`
  // holds the bare pointers the entry point takes.
  std::vector<ArrayPtr> owned;
  std::vector<const HvArray*> inputs;
  for (const Argument& argument : statement.arguments) {
    owned.push_back(makeArgument(argument));
    // Arguments already made are freed when this returns, and the plug-in is not called.
    if (!owned.back()) return "out of memory for an argument";
    inputs.push_back(owned.back().get());
  }
  // The output slot always exists, even when no result is wanted.
  HvArray* outputs[1] = {nullptr};
  // 0 outputs are requested when the statement assigns nothing.
  int nlhs = statement.target.empty() ? 0 : 1;
  plugin.entry(nlhs, outputs, static_cast<int>(inputs.size()), inputs.data());
  // Strings the plug-in obtained through hvArrayToString during this call are freed before the
  // next statement.
  hvReleaseCallStrings();
  // Ownership of any returned array is taken here, so it is destroyed even when it is not printed.
  ArrayPtr result(outputs[0]);
  if (statement.target.empty() || statement.quiet) return "";
  out << statement.target << " = "
      << (result ? formatArray(result.get(), options.maxPrintedValues) : "(no result)") << '\n';
  return "";
}

}  // namespace

size_t runScript(const Plugin& plugin, std::istream& script, std::ostream& out,
                 std::ostream& err, const RunOptions& options) {
  size_t failures = 0;
  std::string line;
  // `number` counts every line, blank and comment lines included, so the reported numbers match
  // the script file.
  for (size_t number = 1; std::getline(script, line); ++number) {
    ParsedLine parsed = parseStatementLine(line);
    std::string problem = parsed.error;
    // For other kinds of line, parsed.error alone decides whether the line is a failure.
    if (parsed.kind == ParsedLine::kStatement)
      problem = runStatement(plugin, parsed.statement, out, options);
    if (problem.empty()) continue;
    err << "line " << number << ": " << problem << std::endl;
    ++failures;
  }
  out.flush();
  return failures;
}

}  // namespace hyxhost
