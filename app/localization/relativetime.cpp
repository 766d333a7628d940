/*
 * Builds the list of interface languages with their relative-time texts and keeps it in one static
 * list, shared by the function that registers and the one that reads. Registration fills a local
 * list first and then moves it over the static one, so a repeated call replaces the entries
 * instead of adding to them. Before the first registration the reader gets an empty list.
 */
#include "app/localization/relativetime.h"

using namespace Qt::StringLiterals;

namespace app {

namespace {

std::vector<RelativeTimeRegistration> &registrations() {
    static std::vector<RelativeTimeRegistration> list;
    return list;
}

RelativeTimeMessages englishMessages() {
    // The texts bind to the struct's fields by position alone, so two swapped entries would still
    // compile and show the wrong text.
    return {u"just now"_s,    u"1 minute ago"_s,     u" minutes ago"_s, u"about an hour ago"_s,
            u" hours ago"_s,  u"a day ago"_s,        u" days ago"_s,    u"about a month ago"_s,
            u" months ago"_s, u"about a year ago"_s, u" years ago"_s};
}

RelativeTimeMessages simplifiedChineseMessages() {
    return {u"刚刚"_s, u"约1分钟前"_s, u"分钟前"_s, u"1小时前"_s, u"小时前"_s, u"1天前"_s,
            u"日前"_s, u"1个月前"_s,   u"月前"_s,   u"1年前"_s,   u"年前"_s};
}

RelativeTimeMessages traditionalChineseMessages() {
    return {u"剛才"_s, u"1分鐘前"_s, u"分鐘前"_s, u"1小時前"_s, u"小時前"_s, u"1天前"_s,
            u"日前"_s, u"1個月前"_s, u"月前"_s,   u"1年前"_s,   u"年前"_s};
}

} // namespace

void registerRelativeTimeMessages() {
    std::vector<RelativeTimeRegistration> list;
    list.push_back({u"en-US"_s, englishMessages()});
    list.push_back({u"zh-TW"_s, traditionalChineseMessages()});
    list.push_back({u"zh-CN"_s, simplifiedChineseMessages()});
    for (const char16_t *tag : {u"es-ES", u"ja-JP", u"ar-SA", u"fr-FR", u"de-DE", u"ko-KR",
                                u"ru-RU", u"vi-VN", u"th-TH", u"pt-PT", u"id-ID", u"ms-MY"})
        list.push_back({QString::fromUtf16(tag), std::nullopt});
    // The list object stays the same, so a reference from relativeTimeRegistrations remains
    // usable, but references to its elements do not survive this.
    registrations() = std::move(list);
}

const std::vector<RelativeTimeRegistration> &relativeTimeRegistrations() {
    return registrations();
}

} // namespace app
