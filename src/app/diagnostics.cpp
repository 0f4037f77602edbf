/*
 * Turns an exception and the causes nested in it into text for the log or the user. One walk goes
 * from the outermost exception inwards and sorts what it meets into two lists, StepFailure markers
 * as steps and everything else as failures, which are then printed one after the other. The short
 * message for the user skips the markers and stops at the first real failure.
 */
#include "app/diagnostics.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

QString type_name(const std::type_info& info) {
#if defined(__GNUG__)
    int status = 0;
    // The demangled name is allocated with malloc, hence free as the deleter. When demangling
    // fails, the raw name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) {
        return QString::fromUtf8(name.get());
    }
#endif
    return QString::fromUtf8(info.name());
}

// The failures and the steps of a nested chain, outermost first.
struct Chain {
    QStringList failures;
    QStringList steps;
    bool unknown_cause = false;
};

void collect(Chain& chain, const std::exception& e) {
    if (dynamic_cast<const StepFailure*>(&e)) {
        chain.steps << QString::fromUtf8(e.what());
    } else {
        chain.failures << type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
    try {
        // Does nothing when e carries no nested exception, which ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        collect(chain, inner);
    } catch (...) {
        chain.unknown_cause = true;
    }
}

QString chain_text(Chain chain) {
    // A chain made of steps alone, or one ending in something that is not a std::exception, still
    // gets a failure line.
    if (chain.unknown_cause || chain.failures.isEmpty()) {
        chain.failures << QStringLiteral("unknown failure");
    }
    QString out = QStringLiteral("Failure (most recent first):\n");
    out += chain.failures.join(QStringLiteral("\n  while handling: "));
    if (!chain.steps.isEmpty()) {
        out += QStringLiteral("\nChain of calls (outermost first):\n  ");
        out += chain.steps.join(QStringLiteral("\n  "));
    }
    return out;
}

Chain chain_of(const std::exception_ptr& e) {
    Chain chain;
    if (!e) {
        return chain;
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        collect(chain, ex);
    } catch (...) {
        chain.failures << QStringLiteral("unknown exception");
    }
    return chain;
}

} // namespace

QString full_diagnostic_text(const std::exception& e) {
    Chain chain;
    collect(chain, e);
    return chain_text(std::move(chain));
}

QString full_diagnostic_text(std::exception_ptr e) {
    if (!e) {
        return QStringLiteral("Failure: unknown");
    }
    return chain_text(chain_of(e));
}

QString full_diagnostic_text(std::exception_ptr e, const QString& operation, const QString& step) {
    Chain chain = chain_of(e);
    // The handler's own step goes first because it lies outside the steps the failure passed on
    // its way here.
    chain.steps.prepend(operation + QStringLiteral(": ") + step);
    return chain_text(std::move(chain));
}

QString failure_message(const std::exception& e) {
    // With StepFailure around StepFailure around "disk full", two levels are peeled off and "disk
    // full" is returned.
    if (!dynamic_cast<const StepFailure*>(&e)) {
        return QString::fromUtf8(e.what());
    }
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        return failure_message(inner);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
    // Reached only by a step with nothing nested in it, whose own text is then the message.
    return QString::fromUtf8(e.what());
}

void report_to_stderr(const QString& where, std::exception_ptr e) {
    const QString text =
        where + QStringLiteral(":\n") + full_diagnostic_text(e) + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}
