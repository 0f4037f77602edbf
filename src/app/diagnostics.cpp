#include "app/diagnostics.h"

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
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name) {
        return QString::fromUtf8(name.get());
    }
#endif
    return QString::fromUtf8(info.name());
}

void append_chain(QString& out, const std::exception& e, int depth) {
    if (depth > 0) {
        out += QStringLiteral("\n  while handling: ");
    }
    out += type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        append_chain(out, inner, depth + 1);
    } catch (...) {
        out += QStringLiteral("\n  while handling: unknown failure");
    }
}

} // namespace

QString full_diagnostic_text(const std::exception& e) {
    QString out = QStringLiteral("Failure (most recent first):\n");
    append_chain(out, e, 0);
    return out;
}

QString full_diagnostic_text(std::exception_ptr e) {
    if (!e) {
        return QStringLiteral("Failure: unknown");
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return full_diagnostic_text(ex);
    } catch (...) {
        return QStringLiteral("Failure (most recent first):\nunknown exception");
    }
}

void report_to_stderr(const QString& where, std::exception_ptr e) {
    const QString text =
        where + QStringLiteral(":\n") + full_diagnostic_text(e) + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}
