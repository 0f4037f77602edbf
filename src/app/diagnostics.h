#pragma once

#include <QString>
#include <exception>

// Type, message and the chain of nested causes of a failure, over several lines.
QString full_diagnostic_text(const std::exception& e);
QString full_diagnostic_text(std::exception_ptr e);

// Writes the full diagnostic text of a failure to standard error.
void report_to_stderr(const QString& where, std::exception_ptr e);
