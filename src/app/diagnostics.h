#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// Type, message and the chain of nested causes of a failure, over several lines, followed by
// the chain of calls (operation and step) it passed through on its way out.
QString full_diagnostic_text(const std::exception& e);
QString full_diagnostic_text(std::exception_ptr e);
// The same for a failure caught where an operation handles it, the step it was in first.
QString full_diagnostic_text(std::exception_ptr e, const QString& operation, const QString& step);

// Writes the full diagnostic text of a failure to standard error.
void report_to_stderr(const QString& where, std::exception_ptr e);

// Marks where in Bramble a failure passed: thrown with the failure nested inside it.
class StepFailure : public std::runtime_error {
public:
    StepFailure(const QString& operation, const QString& step)
        : std::runtime_error((operation + QStringLiteral(": ") + step).toStdString()) {}
};

// Runs work; a failure leaving it goes on nested inside a StepFailure naming the operation
// and the step, so the error log can say where it happened. Callers that catch a failure by
// its type must do so below this boundary.
template <class F> decltype(auto) in_step(const QString& operation, const QString& step, F&& work) {
    try {
        return work();
    } catch (...) {
        std::throw_with_nested(StepFailure(operation, step));
    }
}

// The message of the failure itself, beneath the steps it passed: what the user is shown.
QString failure_message(const std::exception& e);
