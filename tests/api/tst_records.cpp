/*
 * Checks how JSON becomes typed values and records and how records become JSON again. Rows hold
 * JSON text and the expected result; a test parses the text, runs it through a converter or a
 * registered reader, and compares a flat text form, mostly the dump of the matching writer.
 * Conversions that fail loudly leave a debug message, so a message handler gathers these in one
 * shared list, emptied before each test run, and several tests compare its length as well as the
 * result. One further test parses the schema files by itself, builds a sample for each record they
 * describe and expects reading and writing to give the sample back unchanged.
 */
#include "app/api/models/records.h"
#include "app/api/models/recordtexts.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <set>

using app::ConvertedValue;
using nlohmann::ordered_json;

namespace {

// Debug messages received since the last init(), oldest first. It is a global because a Qt message
// handler is a plain function and has no object to keep state in.
QStringList g_debugLines;

// Collects debug messages and passes the other kinds on to stderr, so that warnings and the text
// of a qFatal stay visible although Qt's default handler is replaced.
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtDebugMsg)
        g_debugLines.append(message);
    else
        fprintf(stderr, "%s\n", qPrintable(message));
}

// Throws if the text is not valid JSON. The ordered type keeps keys in the order they were
// written, which the comparisons of dumped text depend on.
ordered_json parseJson(const char *text) {
    return ordered_json::parse(text);
}

// A comparable text for each kind of converted value.
QString describe(const std::optional<ConvertedValue> &value, const QString &typeName) {
    // A null input and a failed conversion both end here; the tests tell them apart by the number
    // of debug lines.
    if (!value)
        return QStringLiteral("nothing");
    // The prefix keeps equal-looking values of different types apart: integer 5 gives "i:5", real
    // 5 gives "d:5" and text 5 gives "s:5". A result of the wrong type therefore fails the
    // comparison even when its digits are right.
    return std::visit(
        [&](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            // The branches must be chosen at compile time, because most of these expressions do
            // not compile for the other alternatives. The last branch takes what remains, a record
            // whose type is erased, and needs typeName to find the writer that can turn it into
            // JSON.
            if constexpr (std::is_same_v<T, QString>)
                return "s:" + v;
            else if constexpr (std::is_same_v<T, qint64>)
                return "i:" + QString::number(v);
            else if constexpr (std::is_same_v<T, double>)
                return "d:" + QString::number(v, 'g', 17);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("b:true") : QStringLiteral("b:false");
            else if constexpr (std::is_same_v<T, QDateTime>)
                return "t:" + v.toUTC().toString(Qt::ISODate);
            else if constexpr (std::is_same_v<T, ordered_json>)
                return "j:" + QString::fromStdString(v.dump());
            else
                return "r:" + QString::fromStdString(app::modelWriters().at(typeName)(v).dump());
        },
        *value);
}

// The schema files read independently of the generator: record name -> [(key, type)].
struct SchemaRecord {
    // Also the key under which the factories and the writers are looked up.
    QString name;
    // Stays at "model" unless the schema has a registry line, which replaces the whole list.
    QStringList registries{QStringLiteral("model")};
    // Kept in schema order, since the samples take their key order from it and the written text is
    // compared with that order.
    QList<std::pair<QString, QString>> fields;
};

// Parses the schema files line by line. A line that starts in the first column opens a record and
// has its name as the second word; indented lines after it describe that record; "#" starts a
// comment.
QList<SchemaRecord> readSchemas() {
    QList<SchemaRecord> records;
    // The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
    const QDir dir(QStringLiteral(PLIMOX_RECORD_SCHEMA_DIR));
    // Sorting by name makes the order of the records the same on every file system. A missing
    // directory gives an empty list here and shows up later, when the test checks how many schemas
    // were found.
    const QStringList files = dir.entryList({QStringLiteral("*.schema")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        // Stops the whole run: skipping the file would leave its records out of the expected set
        // and report a misleading difference.
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(name));
        for (const QString &raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Cuts the comment but keeps leading white space, which decides below whether the line
            // opens a record. A line without "#" comes through whole.
            const QString line = raw.section(QLatin1Char('#'), 0, 0);
            const QStringList words =
                line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            // Blank lines and lines holding just a comment end here. This has to come before the
            // call of front(), which needs a non-empty string.
            if (words.isEmpty())
                continue;
            // The first word is not checked. If there is no second word, value(1) gives an empty
            // name instead of an out-of-range access.
            if (!line.front().isSpace()) {
                records.append({words.value(1), {QStringLiteral("model")}, {}});
                continue;
            }
            // "registry ip" leaves the record in the ip registry alone, while "registry model ip"
            // puts it in both. Lines starting with equality or order are passed over, as they
            // describe no field; anything else is read as a key and its type. These lines need a
            // record opened above them, because last() is not valid on an empty list.
            if (words[0] == QLatin1String("registry"))
                records.last().registries = words.mid(1);
            else if (words[0] != QLatin1String("equality") && words[0] != QLatin1String("order"))
                records.last().fields.append({words[0], words[1]});
        }
    }
    return records;
}

// A value of every field, of the field's own type, that a reader keeps as it is.
ordered_json sampleValue(const QString &type, const QHash<QString, SchemaRecord> &byName,
                         const QString &key);

// Works in mutual recursion with sampleValue(): a field whose type is another record leads back
// here. The recursion ends only if no record contains itself, directly or through a list.
ordered_json sampleRecord(const SchemaRecord &record, const QHash<QString, SchemaRecord> &byName) {
    // Made an object explicitly, because a default-constructed value is null and a record without
    // fields must give {}.
    ordered_json json = ordered_json::object();
    // Inserting in schema order fixes the key order that the writer has to reproduce.
    for (const auto &[key, type] : record.fields)
        json[key.toStdString()] = sampleValue(type, byName, key);
    return json;
}

// The key is passed down so that text values can carry it. Inside a list the element gets the key
// of the list field.
ordered_json sampleValue(const QString &type, const QHash<QString, SchemaRecord> &byName,
                         const QString &key) {
    // With the key in the value, a field called name gets "t-name", so a reader or writer that
    // mixes up two text fields is noticed.
    if (type == QLatin1String("text"))
        return ("t-" + key).toStdString();
    if (type == QLatin1String("integer"))
        return 7;
    // Has a fraction, so it cannot pass through an integer unchanged, and is exact in binary, so
    // it prints as 1.5 again.
    if (type == QLatin1String("real"))
        return 1.5;
    if (type == QLatin1String("bool"))
        return true;
    if (type == QLatin1String("object"))
        return parseJson(R"({"k":"v","n":1})");
    // Mixes a number, a text and a nested null, none of which may be converted or dropped in a
    // field that takes any value.
    if (type == QLatin1String("any"))
        return parseJson(R"([1,"x",{"y":null}])");
    // Accepts an optional "?" after the element type and ignores it: list<text?> and list<text>
    // both give one text element. The element type is a single word, so a list of lists does not
    // match and ends in the qFatal below.
    static const QRegularExpression list(QStringLiteral("^list<(\\w+)\\?{0,1}>$"));
    if (const auto match = list.match(type); match.hasMatch())
        return ordered_json::array({sampleValue(match.captured(1), byName, key)});
    // Without this check the lookup below would yield a default-constructed record for an unknown
    // type, and the sample would silently hold {} in its place.
    if (!byName.contains(type))
        qFatal("schema type %s unknown to the test", qPrintable(type));
    return sampleRecord(byName[type], byName);
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data supplies the rows for the slot
// with the same name without the ending. A new test therefore has to be declared here to run at
// all.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test; the handler then stays in place for the whole run.
    void initTestCase() { qInstallMessageHandler(captureDebug); }
    // Qt Test calls this before each data row too, not just before each function, so the counts of
    // debug lines belong to a single row.
    void init() { g_debugLines.clear(); }

    void convertsByTargetType_data();
    void convertsByTargetType();

    void nestingIsCountedOutsideStrings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("tooDeep");
        // Wraps the inner text in the given number of array brackets: nested(2, "1") is [[1]].
        const auto nested = [](int depth, const QByteArray &inside) {
            return QByteArray(depth, '[') + inside + QByteArray(depth, ']');
        };
        // The limit itself is still accepted: 64 levels pass and the 65 of the next row do not.
        QTest::newRow("at the limit") << nested(64, "1") << false;
        QTest::newRow("one past it") << nested(65, "1") << true;
        // There are 63 real levels and 100 brackets that are mere text. Counting the latter would
        // give 163 and refuse the input.
        QTest::newRow("brackets inside a string")
            << nested(63, "\"" + QByteArray(100, '[') + "\"") << false;
        // The inner text is "a\"[[" with its quotes. If the escaped quote ended the string, the
        // two brackets would raise the depth from 63 to 65.
        QTest::newRow("an escaped quote does not end the string")
            << nested(63, "\"a\\\"[[\"") << false;
        // The opposite case: the two backslashes are one escaped backslash, so the next quote does
        // end the string. The brackets after it are real and bring the depth to 63 + 2 = 65.
        QTest::newRow("an escaped backslash before the quote ends it")
            << nested(63, "\"a\\\\\",[[1]]") << true;
        // The 64 arrays are within the limit and the empty object is level 65, so braces count
        // like brackets. It is found only if counting goes on correctly after a string of 70000
        // characters.
        QTest::newRow("a long text between the brackets")
            << nested(64, "\"" + QByteArray(70000, 'A') + "\",{}") << true;
        // Not valid JSON, so the check has to cope with raw text that was never parsed. Everything
        // after the quote counts as string, which leaves a depth of 1.
        QTest::newRow("a string that never ends") << QByteArray("[\"[[[[") << false;
    }
    void nestingIsCountedOutsideStrings() {
        QFETCH(QByteArray, text);
        QFETCH(bool, tooDeep);
        // The size is passed along, so the view does not depend on a terminating zero. No limit is
        // given in the call; the rows rely on the function's own one.
        QCOMPARE(app::jsonNestsDeeperThan(std::string_view(text.constData(), text.size())),
                 tooDeep);
    }
    void readsFieldsThroughTheConverter_data();
    void readsFieldsThroughTheConverter();
    void writesEveryKeyInReaderOrder_data();
    void writesEveryKeyInReaderOrder();
    void requiredFieldsFailOnlyWhenUsed();
    void shapeFailures_data();
    void shapeFailures();
    void keepsAbsentEntriesOfUpstreamNamesOnly();
    void everyRecordMatchesItsSchema();
    void dropOffPointIdentityAndOrder();
    void valueEqualityOfStrategyAndProxyMode();
    void logLineTextForm_data();
    void logLineTextForm();
};

// The debugLines column separates two ways of getting nothing: a quiet one with 0 lines and a
// failure that is logged with 1 line.
void TestRecords::convertsByTargetType_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("debugLines");

    QTest::newRow("int from text") << R"("12")"
                                   << "int"
                                   << "i:12" << 0;
    QTest::newRow("int from text with fraction") << R"("12.9")"
                                                 << "int"
                                                 << "i:12" << 0;
    // Separates truncation from rounding down: -3.7 becomes -3, where a floor would give -4.
    QTest::newRow("int truncates toward zero") << R"("-3.7")"
                                               << "int"
                                               << "i:-3" << 0;
    QTest::newRow("int from hexadecimal") << R"("0x1F")"
                                          << "int"
                                          << "i:31" << 0;
    QTest::newRow("int with white space") << R"(" +42 ")"
                                          << "int"
                                          << "i:42" << 0;
    QTest::newRow("int from exponent text") << R"("1e3")"
                                            << "int"
                                            << "i:1000" << 0;
    QTest::newRow("int from real number") << "12.9"
                                          << "int"
                                          << "i:12" << 0;
    // Letters give nothing quietly for an integer, while the same kind of input for a double is
    // logged further down.
    QTest::newRow("int from letters") << R"("abc")"
                                      << "int"
                                      << "nothing" << 0;
    QTest::newRow("int from bool") << "true"
                                   << "int"
                                   << "nothing" << 0;
    // Unlike letters, this text does parse as a number, but one with no integer value, and so the
    // conversion is logged as a failure.
    QTest::newRow("int from NaN raises") << R"("NaN")"
                                         << "int"
                                         << "nothing" << 1;
    QTest::newRow("int from Infinity raises") << R"("Infinity")"
                                              << "int"
                                              << "nothing" << 1;
    QTest::newRow("int unchanged") << "-5"
                                   << "int"
                                   << "i:-5" << 0;

    // The "d:" prefix proves that the result is a real number and not the integer passed through.
    QTest::newRow("double from integer") << "5"
                                         << "double"
                                         << "d:5" << 0;
    QTest::newRow("double from text") << R"("5")"
                                      << "double"
                                      << "d:5" << 0;
    QTest::newRow("double from real text") << R"(" 2.25 ")"
                                           << "double"
                                           << "d:2.25" << 0;
    QTest::newRow("double from letters raises") << R"("x")"
                                                << "double"
                                                << "nothing" << 1;
    // Hexadecimal text is accepted for integers, as "0x1F" above shows, but not for doubles.
    QTest::newRow("double from hexadecimal raises") << R"("0x10")"
                                                    << "double"
                                                    << "nothing" << 1;

    QTest::newRow("text of integer") << "12"
                                     << "String"
                                     << "s:12" << 0;
    // A real number without a fraction keeps its ".0" as text, so 5.0 and 5 give different texts.
    QTest::newRow("text of integral real") << "5.0"
                                           << "String"
                                           << "s:5.0" << 0;
    QTest::newRow("text of real") << "123.456"
                                  << "String"
                                  << "s:123.456" << 0;
    QTest::newRow("text of negative real") << "-0.5"
                                           << "String"
                                           << "s:-0.5" << 0;
    // This row and the next pin the upper switch of notation: 1e20 is written out in full with
    // ".0", 1e21 with an exponent.
    QTest::newRow("text of large real") << "1e20"
                                        << "String"
                                        << "s:100000000000000000000.0" << 0;
    QTest::newRow("text of 1e21") << "1e21"
                                  << "String"
                                  << "s:1e+21" << 0;
    QTest::newRow("text of 1.5e21") << "1.5e21"
                                    << "String"
                                    << "s:1.5e+21" << 0;
    // The lower switch of notation: 0.000001 is still written as a plain decimal, 1e-7 with an
    // exponent.
    QTest::newRow("text of 1e-6") << "0.000001"
                                  << "String"
                                  << "s:0.000001" << 0;
    QTest::newRow("text of 1e-7") << "1e-7"
                                  << "String"
                                  << "s:1e-7" << 0;
    QTest::newRow("text of 2.5e-7") << "2.5e-7"
                                    << "String"
                                    << "s:2.5e-7" << 0;
    QTest::newRow("text of false") << "false"
                                   << "String"
                                   << "s:false" << 0;
    // The text form is not JSON: keys and texts lose their quotes and a space follows each colon
    // and comma.
    QTest::newRow("text of object") << R"({"a":1,"b":"x","c":[true,null]})"
                                    << "String"
                                    << "s:{a: 1, b: x, c: [true, null]}" << 0;
    QTest::newRow("text of array") << R"([1,"a",2.0])"
                                   << "String"
                                   << "s:[1, a, 2.0]" << 0;

    QTest::newRow("bool from text 1") << R"("1")"
                                      << "bool"
                                      << "b:true" << 0;
    QTest::newRow("bool from number 1") << "1"
                                        << "bool"
                                        << "b:true" << 0;
    QTest::newRow("bool from text 0") << R"("0")"
                                      << "bool"
                                      << "b:false" << 0;
    QTest::newRow("bool from number 0") << "0"
                                        << "bool"
                                        << "b:false" << 0;
    QTest::newRow("bool from text true") << R"("true")"
                                         << "bool"
                                         << "b:true" << 0;
    // Case matters: "TRUE" is not "true". Like "yes" and 2 below, it gives false rather than
    // nothing, and no line is logged.
    QTest::newRow("bool from TRUE") << R"("TRUE")"
                                    << "bool"
                                    << "b:false" << 0;
    QTest::newRow("bool from yes") << R"("yes")"
                                   << "bool"
                                   << "b:false" << 0;
    QTest::newRow("bool from number 2") << "2"
                                        << "bool"
                                        << "b:false" << 0;

    // The keys are deliberately not in alphabetical order, so a map that sorts them would fail the
    // comparison.
    QTest::newRow("map unchanged") << R"({"b":1,"a":2})"
                                   << "Map"
                                   << R"(j:{"b":1,"a":2})" << 0;
    QTest::newRow("typed map unchanged") << R"({"a":2})"
                                         << "Map<String, dynamic>"
                                         << R"(j:{"a":2})" << 0;
    QTest::newRow("map from text raises") << R"("x")"
                                          << "Map"
                                          << "nothing" << 1;

    // The value is described in UTC, so the expected text does not depend on the time zone of the
    // machine.
    QTest::newRow("date and time") << R"("2024-05-01T08:09:10Z")"
                                   << "DateTime"
                                   << "t:2024-05-01T08:09:10Z" << 0;
    QTest::newRow("bad date and time raises") << R"("soon")"
                                              << "DateTime"
                                              << "nothing" << 1;

    // The key x is unknown to the record and is missing from what is written.
    QTest::newRow("record from object") << R"({"ciphertext":"abc","x":1})"
                                        << "CipherPayload"
                                        << R"(r:{"ciphertext":"abc"})" << 0;
    QTest::newRow("record from text raises") << R"("")"
                                             << "CipherPayload"
                                             << "nothing" << 1;
    QTest::newRow("unknown type raises") << R"({})"
                                         << "NoSuchRecord"
                                         << "nothing" << 1;
    // Even a matching array is refused when the target is a list type; a list field inside a
    // record is read by the record's reader, as the tests below show.
    QTest::newRow("list type is never converted") << R"([])"
                                                  << "List<String>"
                                                  << "nothing" << 1;

    // Null counts as absent, not as a failure, so nothing is logged here, nor for the record type
    // in the next row.
    QTest::newRow("null is nothing") << "null"
                                     << "int"
                                     << "nothing" << 0;
    QTest::newRow("null record is nothing") << "null"
                                            << "CipherPayload"
                                            << "nothing" << 0;
}

void TestRecords::convertsByTargetType() {
    QFETCH(QString, json);
    QFETCH(QString, type);
    QFETCH(QString, expected);
    QFETCH(int, debugLines);

    const ordered_json value = ordered_json::parse(json.toStdString());
    // The type name goes in twice: once to select the conversion, once so that describe() can find
    // the writer if the result is a record.
    QCOMPARE(describe(app::tryConvertJsonValue(value, type), type), expected);
    QCOMPARE(g_debugLines.size(), debugLines);
    // A failed QCOMPARE leaves the function, so the list is known to have an element when first()
    // is called. The message has to name the target type, for example "asT<int> ".
    if (debugLines > 0)
        QVERIFY2(g_debugLines.first().startsWith("asT<" + type + "> "),
                 qPrintable(g_debugLines.first()));
}

// The written column is the complete output. Fields missing from the input appear in it too, so
// adding a field to one of these records changes the expected text.
void TestRecords::readsFieldsThroughTheConverter_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");

    // Shows four conversions at once: "12" becomes 12, 1 becomes true, 5.0 becomes the text "5.0",
    // and "x" cannot become an integer and leaves groupID null.
    QTest::newRow("account numbers and flags from texts")
        << "AccountInfo"
        << R"({"companyID":"12","isToB":1,"email":5.0,"groupID":"x"})"
        << R"({"appleSub":null,"companyID":12,"companyName":null,"email":"5.0","googleSub":null,)"
           R"("groupID":null,"isToB":true,"pwdIsNull":null,"queryPlatform":null,"routerName":null,)"
           R"("uuid":null,"wayToRegister":null,"newToken":null,"uEvent":null,"token":null,)"
           R"("lastPlatform":null})";
    // packet_loss is an integer field, so 0.5 is cut to 0, while rtt is a real field and 12 is
    // written as 12.0.
    QTest::newRow("upstream measurement")
        << "UpstreamStat"
        << R"({"rtt":12,"packet_loss":0.5,"reachable":"1"})"
        << R"({"name":null,"packet_loss":0,"rtt":12.0,"reachable":true})";
    // A value that does not convert is not always null afterwards: "x" leaves
    // smux-session-lifetime at 0, whereas the two missing fields are null.
    QTest::newRow("entry point port given as a number")
        << "RemoteSmuxSection"
        << R"({"concurrency":"8","smux-session-lifetime":"x"})"
        << R"({"concurrency":8,"enable":null,"idle-timeout":null,"smux-session-lifetime":0})";
    // Keys are matched with their exact case, so "id" does not fill the field Id.
    QTest::newRow("application keyed id instead of Id")
        << "AcceleratedApp"
        << R"({"id":"a1","accelerated":"true"})"
        << R"({"Id":null,"name":null,"remark":null,"accelerated":true})";
    QTest::newRow("push notice code from text")
        << "PushNotice"
        << R"({"operateCode":"5010","notice_data":{"b":1,"a":[2]}})"
        << R"({"msg":null,"notice_data":{"b":1,"a":[2]},"operateCode":5010})";
    QTest::newRow("kept any value")
        << "UpstreamProbeResult"
        << R"({"upstream_stats":{"z":[1,{"y":2}]},"code":"0x10"})"
        << R"({"code":16,"error":null,"local_id":null,"router_name":null,"upstream":null,)"
           R"("upstream_stats":{"z":[1,{"y":2}]}})";
}

void TestRecords::readsFieldsThroughTheConverter() {
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, written);

    // The record travels in a std::any, so the reader and the writer must be looked up under the
    // same name. The result of reader() is dereferenced at once, which means that a row has to
    // name a registered record.
    const std::any value =
        (*app::modelFactories().reader(record))(ordered_json::parse(input.toStdString()));
    QCOMPARE(QString::fromStdString(app::modelWriters().at(record)(value).dump()), written);
}

void TestRecords::writesEveryKeyInReaderOrder_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");

    QTest::newRow("absent fields as null, in reader order whatever the input order")
        << "PasswordSignInRequest"
        << R"({"username":"u@x","password":"p"})"
        << R"({"deviceCode":null,"deviceName":null,"deviceOs":null,"deviceType":null,"flag":null,)"
           R"("password":"p","username":"u@x","verifyCode":null})";
    // An empty object makes the start values visible. Fields that have one, such as udp_port with
    // 65485 or smux with true, are written with it; the others are null.
    QTest::newRow("start values of an entry point")
        << "CoreProxy"
        << "{}"
        << R"({"name":null,"protocol":"trojanx","server":null,"sni":null,"port":null,)"
           R"("udp_port":65485,"password":null,"alpn":null,"skip_cert_verify":false,)"
           R"("router_name":null,"source_name":null,"quic":false,"quic_max_stream_in_conn":64,)"
           R"("enable_session":false,"smux":true,"smux_concurrency":8,"smux_session_lifetime":0,)"
           R"("backup_ports":null,"outbound":""})";
    QTest::newRow("start values of an envelope")
        << "TicketReplyListEnvelope"
        << "{}"
        << R"({"code":"","msg":"","requestId":"","success":false,"data":[]})";
    // A missing list is not the same in all fields: dns_hijack starts as an empty list, while the
    // missing flags beside it are null.
    QTest::newRow("empty list start value")
        << "CoreTunSection"
        << R"({"enable":true})"
        << R"({"enable":true,"dns_hijack":[],"auto_route":null,"auto_detect_interface":null})";
    // The inner record goes through its own reader and writer: port 443 becomes the text "443",
    // and ip is written before port although the input has them the other way round.
    QTest::newRow("nested records and lists through their writers")
        << "DropOffPoint"
        << R"({"ipInfo":[{"port":443,"ip":"1.2.3.4"}],"QNodeCode":"n1"})"
        << R"({"city":null,"cityCode":null,"countryCode":null,"country":null,"continent":null,)"
           R"("QNodeCode":"n1","description":null,"status":null,"iconUrl":null,"plat":null,)"
           R"("pickUpPoint":null,"routerName":null,"outBound":null,)"
           R"("ipInfo":[{"ip":"1.2.3.4","isp":null,"pingPort":null,"port":"443"}],)"
           R"("isExclusive":false,"isShowContinent":true})";
    // List elements are converted one by one, so "3" and 4 both end up as integers.
    QTest::newRow("required fields that were read")
        << "DeviceOfflineRequest"
        << R"({"deviceIds":["3",4],"token":"t","flag":"f"})"
        << R"({"flag":"f","token":"t","deviceIds":[3,4]})";
    QTest::newRow("record without keys") << "EmptyModel"
                                         << R"({"a":1})"
                                         << "{}";
}

void TestRecords::writesEveryKeyInReaderOrder() {
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, written);

    const std::any value =
        (*app::modelFactories().reader(record))(ordered_json::parse(input.toStdString()));
    QCOMPARE(QString::fromStdString(app::modelWriters().at(record)(value).dump()), written);
    // Absent fields and unknown keys are normal input and must not be logged as failures.
    QCOMPARE(g_debugLines, QStringList());
}

// Reading a record succeeds although required fields are missing. The error comes later, when such
// a field is used or the record is written.
void TestRecords::requiredFieldsFailOnlyWhenUsed() {
    // Leaves out name and isCurrent. The first is required and stays unset; the second has the
    // start value false, so it can be read without an error.
    const app::DeviceEntry device = app::deviceEntryFromJson(parseJson(
        R"({"code":"c","deviceID":"d","isOnline":true,"os":"o","type":"t","updatedAt":1,"userUuid":"u"})"));
    QCOMPARE(device.isCurrent, false);
    QCOMPARE(*device.code, QStringLiteral("c"));
    QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)device.name.value());
    QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)app::toJson(device));

    const app::CompanyConfig company =
        app::companyConfigFromJson(parseJson(R"({"killSwitch":true})"));
    QCOMPARE(company.killSwitch, std::optional<bool>(true));
    // Here the whole nested record is unset, so the arrow operator throws before pingTimes is
    // reached.
    QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)company.speedTestConfig->pingTimes);
    // A request body never goes out without a required field; a kept record keeps it unset.
    QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)app::toJson(company));
    // With writeNull an unset required field is written as null, and null is read back as unset.
    // That is why the record read again equals the first one instead of failing.
    const ordered_json kept = app::toJson(company, app::UnsetRequired::writeNull);
    QVERIFY(kept["speedTestConfig"].is_null());
    QCOMPARE(app::companyConfigFromJson(kept), company);
    // The nested record is present but incomplete, which checks that writeNull also reaches the
    // required fields inside it.
    const app::CompanyConfig partial = app::companyConfigFromJson(
        parseJson(R"({"speedTestConfig":{"pingTimes":3},"acceleratingDuration":15})"));
    const ordered_json partialKept = app::toJson(partial, app::UnsetRequired::writeNull);
    QCOMPARE(QString::fromStdString(partialKept["speedTestConfig"].dump()),
             QStringLiteral(R"({"downloadFileSize":null,"pingTimes":3,"uploadFileSize":null})"));
    QVERIFY(partialKept["acceleratingDuration"] == "15");
    const app::CompanyConfig partialAgain = app::companyConfigFromJson(partialKept);
    QCOMPARE(partialAgain, partial);
    // The null has to come back as unset and not as a value such as 0, or a later use of the field
    // would no longer throw.
    QVERIFY(!partialAgain.speedTestConfig->downloadFileSize.isSet());

    // Sets all required fields but verifyCode, so the first write throws; setting that one field
    // is enough for the second to succeed. It is assigned last yet written before downloadSource,
    // because the order of the record counts, not that of the assignments.
    app::SignUpRequest signUp;
    signUp.deviceCode = QStringLiteral("d");
    signUp.email = QStringLiteral("e");
    signUp.password = QStringLiteral("p");
    signUp.downloadSource = QStringLiteral("windows_official");
    QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)app::toJson(signUp));
    signUp.verifyCode = QStringLiteral("v");
    QCOMPARE(QString::fromStdString(app::toJson(signUp).dump()),
             QStringLiteral(R"({"deviceCode":"d","email":"e","password":"p","verifyCode":"v",)"
                            R"("downloadSource":"windows_official"})"));
}

// Two outcomes are told apart. A wrong shape in a list or object field of the record itself makes
// its reader throw. The same fault inside a nested record field makes just that field absent, with
// one logged line, and the outer record is still read.
void TestRecords::shapeFailures_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    // "throws", or the writer's output when the reader succeeds.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("debugLines");

    QTest::newRow("null list element") << "DropOffPoint"
                                       << R"({"ipInfo":[null]})"
                                       << "throws" << 0;
    QTest::newRow("text where a list belongs") << "DropOffPoint"
                                               << R"({"ipInfo":"x"})"
                                               << "throws" << 0;
    // One line is logged for the element "b", which does not convert to a record; the list does
    // not skip it, so the whole read throws.
    QTest::newRow("list element that does not convert") << "DropOffPoint"
                                                        << R"({"ipInfo":[{"ip":"a"},"b"]})"
                                                        << "throws" << 1;
    QTest::newRow("envelope data not a list")
        << "DeviceListEnvelope"
        << R"({"code":"c","msg":"m","success":true,"data":{}})"
        << "throws" << 0;
    QTest::newRow("text where an object belongs") << "CheckPointRecord"
                                                  << R"({"content":"x"})"
                                                  << "throws" << 0;
    // The inner list makes the element fail, which is logged once. The outer list cannot hold an
    // absent element, so the envelope throws as well.
    QTest::newRow("nested list failure inside a list")
        << "DropOffPointListEnvelope"
        << R"({"code":"0","data":[{"ipInfo":[null]}]})"
        << "throws" << 1;
    // The whole data record is lost because of one null in officeWifi, while code, msg and success
    // are kept.
    QTest::newRow("nested record with a bad list becomes absent")
        << "CompanyConfigEnvelope"
        << R"({"code":"0","data":{"officeWifi":["a",null],"speedTestConfig":{}},"msg":"m","success":true})"
        << R"({"code":"0","data":null,"msg":"m","success":true})" << 1;
    QTest::newRow("nested record with a bad object becomes absent")
        << "PushMessage"
        << R"({"code":"c","data":{"notice_data":"x","operateCode":5010}})"
        << R"({"code":"c","data":null,"msg":null,"success":null})" << 1;
    QTest::newRow("text where a nested record belongs")
        << "AccountInfoEnvelope"
        << R"({"code":"c","data":"","success":true})"
        << R"({"code":"c","msg":null,"requestId":null,"success":true,"data":null})" << 1;
    QTest::newRow("reader given a non-object") << "AccountInfo"
                                               << "[]"
                                               << "throws" << 0;
}

void TestRecords::shapeFailures() {
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, outcome);
    QFETCH(int, debugLines);

    const app::ModelReader &reader = *app::modelFactories().reader(record);
    const ordered_json json = ordered_json::parse(input.toStdString());
    // The word cannot be mistaken for real output, since the writer's output in these rows is a
    // JSON object.
    if (outcome == QLatin1String("throws")) {
        // Passes only for RecordReadError or a type derived from it; another exception fails the
        // test.
        QVERIFY_THROWS_EXCEPTION(app::RecordReadError, (void)reader(json));
    } else {
        QCOMPARE(QString::fromStdString(app::modelWriters().at(record)(reader(json)).dump()),
                 outcome);
    }
    QCOMPARE(g_debugLines.size(), debugLines);
}

// In upstream_names a null keeps its place between its neighbours and the number 3 becomes the
// text "3". The list upstream shows the usual rule, where a null element makes the reader throw.
void TestRecords::keepsAbsentEntriesOfUpstreamNamesOnly() {
    const auto request =
        app::upstreamProbeRequestFromJson(parseJson(R"({"upstream_names":["a",null,3]})"));
    QCOMPARE(
        QString::fromStdString(app::toJson(request).dump()),
        QStringLiteral(R"({"url":"","token":null,"platform":null,"upstream_names":["a",null,"3"],)"
                       R"("router_name":null})"));
    QVERIFY_THROWS_EXCEPTION(app::RecordReadError, (void)app::upstreamProbeResultFromJson(
                                                       parseJson(R"({"upstream":[null]})")));
}

// Ties the registered records to the schema files in both directions: a record found on one side
// alone fails the test, and so does a field with a different key, type or position.
void TestRecords::everyRecordMatchesItsSchema() {
    const QList<SchemaRecord> schemas = readSchemas();
    QHash<QString, SchemaRecord> byName;
    std::set<QString> modelNames, ipNames;
    for (const SchemaRecord &record : schemas) {
        byName.insert(record.name, record);
        if (record.registries.contains(QLatin1String("model")))
            modelNames.insert(record.name);
        if (record.registries.contains(QLatin1String("ip")))
            ipNames.insert(record.name);
    }
    // A lower bound that stops the test when the schema directory was not found or was read only
    // in part.
    QVERIFY(schemas.size() > 90);
    const QStringList models = app::modelFactories().typeNames();
    const QStringList ips = app::ipModelFactories().typeNames();
    // Compared as sets, because the order in which the factories list their names does not matter
    // here.
    QCOMPARE(std::set<QString>(models.begin(), models.end()), modelNames);
    QCOMPARE(std::set<QString>(ips.begin(), ips.end()), ipNames);

    for (const SchemaRecord &record : schemas) {
        const ordered_json sample = sampleRecord(record, byName);
        // A record in both registries is read through the model one. The writers need no such
        // choice, since one table serves both.
        const app::ModelFactories &factories = record.registries.contains(QLatin1String("model"))
                                                   ? app::modelFactories()
                                                   : app::ipModelFactories();
        const std::any value = (*factories.reader(record.name))(sample);
        const ordered_json written = app::modelWriters().at(record.name)(value);
        // Both comparisons are made because JSON equality treats 7 and 7.0 as the same number,
        // while their dumps differ. The text also shows a changed key order.
        if (written != sample || written.dump() != sample.dump())
            QFAIL(qPrintable(record.name + ": wrote " + QString::fromStdString(written.dump()) +
                             " for " + QString::fromStdString(sample.dump())));
    }
    // Each sample value already has its field's type, so a logged line would mean that a reader
    // expects something other than the schema says.
    QCOMPARE(g_debugLines, QStringList());
}

// Equality and order look at different fields. Two points are equal when QNodeCode and outBound
// match, whatever their city or continent, while the order goes by continent.
void TestRecords::dropOffPointIdentityAndOrder() {
    auto point = [](const char *json) { return app::dropOffPointFromJson(parseJson(json)); };
    const auto a =
        point(R"({"QNodeCode":"n1","outBound":"o","city":"Paris","continent":"Europe"})");
    const auto b = point(R"({"QNodeCode":"n1","outBound":"o","city":"Lyon","continent":"Asia"})");
    const auto c = point(R"({"QNodeCode":"n1","outBound":"p","continent":"Europe"})");
    const auto noContinent = point(R"({"QNodeCode":"n2"})");
    const auto noOutbound = point(R"({"QNodeCode":"n2","continent":""})");
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(!(a == c));
    // An absent continent and an empty one make no difference to equality, and the absent outBound
    // matches on both sides.
    QVERIFY(noContinent == noOutbound);
    // An absent continent sorts first, then Asia, then Europe. Note that a and b are equal and
    // still ordered, so this order must not be used to find duplicates.
    QVERIFY(noContinent < b && b < a);
    // The two are not equal, yet neither comes first, because both are in Europe.
    QVERIFY(!(a < c) && !(c < a));
    // An absent continent sorts like an empty text.
    QVERIFY(!(noContinent < noOutbound) && !(noOutbound < noContinent));
    QCOMPARE(noContinent.isShowContinent, true);
    QCOMPARE(noContinent.isExclusive, false);
}

// Equality of an item includes its point, and the point is compared by its own rule. So s1 and s2
// are equal although the cities differ, while another desc is enough to separate s3.
void TestRecords::valueEqualityOfStrategyAndProxyMode() {
    auto item = [](const char *json) { return app::strategyItemFromJson(parseJson(json)); };
    const auto s1 = item(R"({"type":"t","desc":"d","point":{"QNodeCode":"n","city":"x"}})");
    const auto s2 = item(R"({"type":"t","desc":"d","point":{"QNodeCode":"n","city":"y"}})");
    const auto s3 = item(R"({"type":"t","desc":"e","point":{"QNodeCode":"n"}})");
    QVERIFY(s1 == s2);
    QCOMPARE(qHash(s1), qHash(s2));
    QVERIFY(!(s1 == s3));

    auto mode = [](const char *json) { return app::proxyModeRecordFromJson(parseJson(json)); };
    // Absent equals only absent, for the flags and the lists alike; an absent list still hashes
    // like an empty one.
    QVERIFY(!(mode(R"({"enable":true})") == mode(R"({"enable":true,"bypass_domains":[]})")));
    QVERIFY(!(mode(R"({"enable":true})") == mode(R"({"enable":true,"match_domains":[]})")));
    QVERIFY(!(mode("{}") == mode(R"({"enable":false})")));
    QVERIFY(mode(R"({"enable":true,"bypass_domains":[]})") ==
            mode(R"({"enable":true,"bypass_domains":[]})"));
    // A key the record does not know leaves no trace in the value.
    QVERIFY(mode(R"({"match_domains":["a"]})") == mode(R"({"match_domains":["a"],"x":1})"));
    // These two are unequal but share a hash, which is allowed; what a hash needs is that equal
    // values never have different hashes.
    QCOMPARE(qHash(mode(R"({"enable":true})")),
             qHash(mode(R"({"enable":true,"match_domains":[]})")));
    // The lists are compared in order, not as sets.
    QVERIFY(!(mode(R"({"bypass_domains":["a","b"]})") == mode(R"({"bypass_domains":["b","a"]})")));
    QVERIFY(!(mode(R"({"enable":true})") == mode(R"({"enable":false})")));

    // IpInfoSource can be converted through the ip registry alone: the same JSON and type name
    // give nothing from the model converter below. The pointer-like result is checked before it is
    // dereferenced.
    const auto server = app::fromConverted<app::IpInfoSource>(app::tryConvertIpJsonValue(
        parseJson(R"({"name":"server"})"), QStringLiteral("IpInfoSource")));
    QVERIFY(server && *server == app::ipInfoSourceFromJson(parseJson(R"({"name":"server"})")));
    QVERIFY(!app::tryConvertJsonValue(parseJson(R"({"name":"server"})"),
                                      QStringLiteral("IpInfoSource")));
}

// An empty expected text stands for an exception, which works because even an empty message still
// gives the labels "time:" and "message:".
void TestRecords::logLineTextForm_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("text");
    QTest::newRow("texts") << R"({"time":"2024-05-01 08:09:10","message":"open home page"})"
                           << "time:2024-05-01 08:09:10 message:open home page";
    QTest::newRow("converted and empty") << R"({"time":12,"message":""})"
                                         << "time:12 message:";
    QTest::newRow("message missing") << R"({"time":"t"})"
                                     << "";
}

void TestRecords::logLineTextForm() {
    QFETCH(QString, json);
    QFETCH(QString, text);
    // Reading succeeds even without a message; the missing field is reported when the text is put
    // together.
    const app::LogLine line = app::logLineFromJson(ordered_json::parse(json.toStdString()));
    if (text.isEmpty())
        QVERIFY_THROWS_EXCEPTION(app::RequiredFieldError, (void)app::logLineText(line));
    else
        QCOMPARE(app::logLineText(line), text);
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code, which is required because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
