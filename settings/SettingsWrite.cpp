#include "Settings.h"

#include "FileWrite.h"
#include "Log.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSettings>
#include <QSize>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

// The settings file is written in the INI form QSettings reads: sections named by the first part of
// a key, "[General]" for keys without one, keys and section names escaped with %XX and %UXXXX, "/"
// within a key written as "\", values escaped with C-style backslashes and quoted where a reader
// would split them, lists as ", "-separated values, and values of other types as
// "@Type(...)". Reading stays QSettings' own.

namespace Settings {

namespace {

std::function<void(const QString&)>& refusalHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

// What this process wrote last, and the file that holds it.
struct Written {
    QString path;
    QList<qint64> stamp;
    QMap<QString, QVariant> values;
};

Written& lastWritten()
{
    static Written written;
    return written;
}

// The settings already reported as not kept since the last write that succeeded.
QSet<QString>& reported()
{
    static QSet<QString> names;
    return names;
}

bool plainKeyCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
           || c == u'-' || c == u'.';
}

void appendEscapedName(const QString& name, QByteArray& out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar qc : name) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if (plainKeyCharacter(c)) {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        }
    }
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// One value as text, as a reader turns it back into its type: "@" starts a typed value, so a text
// that starts with one gets a second.
QString valueText(const QVariant& value)
{
    const auto numbers = [](std::initializer_list<int> parts) {
        QStringList texts;
        for (const int part : parts)
            texts << QString::number(part);
        return texts.join(QLatin1Char(' '));
    };
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + QLatin1Char(')');
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = value.toString();
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1)").arg(numbers({r.x(), r.y(), r.width(), r.height()}));
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1)").arg(numbers({s.width(), s.height()}));
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1)").arg(numbers({p.x(), p.y()}));
    }
    default: {
        // Anything else (a map, a date and time) is kept in QDataStream's form.
        const bool dateTime = value.metaType().id() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    }
}

void appendEscapedText(const QString& text, QByteArray& out)
{
    // The typed forms that carry bytes keep every character above 0x7E as an escape; other text
    // is UTF-8.
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant("))
                        || text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = out.size();
    bool quote = false;
    bool hexBefore = false;   // a digit after \xNN would be read as part of it
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u';' || c == u',' || c == u'=')
            quote = true;
        if (hexBefore && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        hexBefore = false;
        switch (c) {
        case u'\0': out += "\\0"; hexBefore = true; break;
        case u'\a': out += "\\a"; break;
        case u'\b': out += "\\b"; break;
        case u'\f': out += "\\f"; break;
        case u'\n': out += "\\n"; break;
        case u'\r': out += "\\r"; break;
        case u'\t': out += "\\t"; break;
        case u'\v': out += "\\v"; break;
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(uint(c), 16);
                hexBefore = true;
            } else if (c >= 0x7F) {
                // A character outside the BMP is a pair: both halves go to UTF-8 together.
                const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                out += QStringView(text).sliced(i, length).toUtf8();
                i += length - 1;
            } else {
                out += char(c);
            }
        }
    }
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

QByteArray valueLine(const QVariant& value)
{
    QByteArray out;
    const int type = value.metaType().id();
    // A one-entry variant list is stored as its entry: a reader could not tell it from a text.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList entries = value.toList();
        if (entries.isEmpty())
            out += "@Invalid()";   // read back as an empty list
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendEscapedText(valueText(entries.at(i)), out);
        }
    } else {
        appendEscapedText(valueText(value), out);
    }
    return out;
}

QByteArray iniText(const QMap<QString, QVariant>& values)
{
    // Sections in the order of their names, keys without a section first.
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        sections[slash < 0 ? QString() : it.key().left(slash)].insert(slash < 0 ? it.key() : it.key().mid(slash + 1),
                                                                          it.value());
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendEscapedName(section.key(), name);
        if (!out.isEmpty())
            out += '\n';
        if (name.isEmpty())
            out += "[General]\n";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            out += "[%General]\n";   // "[General]" is the section of keys without one
        else
            out += '[' + name + "]\n";
        for (auto key = section.value().cbegin(); key != section.value().cend(); ++key) {
            appendEscapedName(key.key(), out);
            out += '=' + valueLine(key.value()) + '\n';
        }
    }
    return out;
}

qint64 modifiedMs(const struct stat& info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

void tell(const QString& message)
{
    if (refusalHandler())
        refusalHandler()(message);
    else
        Log::write(QStringLiteral("settings.log"), message);
}

} // namespace

Changes& Changes::set(const QString& name, const QVariant& value)
{
    pending.append({name, value});
    return *this;
}

Changes& Changes::set(const Key& key, const QVariant& value)
{
    return set(storedSettingName(QLatin1String(key.key)), value);
}

Changes& Changes::remove(const QString& name)
{
    pending.append({name, std::nullopt});
    return *this;
}

bool Changes::commit()
{
    QSettings current;
    current.setFallbacksEnabled(false);
    const QString path = current.fileName();
    QMap<QString, QVariant> values;
    for (const QString& name : current.allKeys())
        values.insert(name, current.value(name));
    const QMap<QString, QVariant> before = values;
    QStringList names;
    for (const auto& [name, value] : std::as_const(pending)) {
        if (!names.contains(name))
            names << name;
        if (value) {
            values.insert(name, *value);
            continue;
        }
        const QString below = name + QLatin1Char('/');
        for (auto it = values.begin(); it != values.end();)
            it = it.key() == name || it.key().startsWith(below) ? values.erase(it) : std::next(it);
    }
    pending.clear();
    const QByteArray text = iniText(values);
    if (text == iniText(before) && QFileInfo::exists(path))
        return true;

    QString failure;
    if (current.status() == QSettings::AccessError)
        failure = QStringLiteral("%1 can't be read.").arg(QDir::toNativeSeparators(path));
    const QByteArray native = QFile::encodeName(path);
    struct stat old {};
    const bool hadFile = ::stat(native.constData(), &old) == 0;
    if (failure.isEmpty()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        failure = FileWrite::writeFile(path, text);
    }
    if (failure.isEmpty()) {
        reported().clear();
        // QSettings reads the file again only when its size or its time in milliseconds changed: a
        // new file of the old size written in the same millisecond gets a later time, so that no
        // reader keeps the values it replaced.
        struct stat now {};
        if (hadFile && ::stat(native.constData(), &now) == 0 && modifiedMs(now) <= modifiedMs(old)) {
            const qint64 later = modifiedMs(old) + 1;
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(later / 1000), long(later % 1000) * 1000000}};
            ::utimensat(AT_FDCWD, native.constData(), times, 0);
        }
        lastWritten() = {path, FileWrite::fileStamp(path), values};
        return true;
    }
    QStringList unreported;
    for (const QString& name : std::as_const(names)) {
        if (!reported().contains(name))
            unreported << name;
    }
    if (unreported.isEmpty())
        return false;
    for (const QString& name : std::as_const(unreported))
        reported().insert(name);
    for (QString& name : unreported)
        name = QStringLiteral("\u201c%1\u201d").arg(name);
    const QString which = unreported.size() == 1 ? QStringLiteral("The setting %1 couldn't be kept").arg(unreported.first())
                                                 : QStringLiteral("The settings %1 couldn't be kept").arg(unreported.join(QStringLiteral(", ")));
    tell(QStringLiteral("%1: %2 The settings stored before are unchanged.").arg(which, failure));
    return false;
}

QVariant storedValue(const QString& name, const QVariant& fallback)
{
    const QSettings store;
    const Written& written = lastWritten();
    if (!written.path.isEmpty() && store.fileName() == written.path && FileWrite::fileStamp(written.path) == written.stamp) {
        const auto it = written.values.constFind(name);
        if (it != written.values.cend())
            return *it;
    }
    return store.value(name, fallback);
}

void setRefusalHandler(std::function<void(const QString& message)> handler)
{
    refusalHandler() = std::move(handler);
}

} // namespace Settings
