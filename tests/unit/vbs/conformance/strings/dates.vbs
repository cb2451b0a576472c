' Dates: serials, parts, arithmetic and text.
d = DateSerial(2024, 2, 29)
WScript.Echo d, Year(d), Month(d), Day(d), Weekday(d), TypeName(d)
WScript.Echo DateAdd("m", 1, d), DateAdd("yyyy", 1, d), DateAdd("d", -1, d)
WScript.Echo DateDiff("d", #1/1/2024#, #3/1/2024#), DateDiff("m", #12/31/2023#, #1/1/2024#)
t = TimeSerial(14, 5, 9)
WScript.Echo t, Hour(t), Minute(t), Second(t)
WScript.Echo d + t, CDate("2024-03-01 10:30:00"), IsDate("12/5/2026"), IsDate("nope")
WScript.Echo MonthName(3), MonthName(3, True), WeekdayName(1), DatePart("yyyy", d), DatePart("q", d)
WScript.Echo FormatDateTime(d, vbShortDate), FormatDateTime(d, vbLongDate), CDbl(#1/1/1900#)
WScript.Echo #1/2/2024# - #1/1/2024#, TypeName(#1/2/2024# - #1/1/2024#), DateValue("5 Dec 2026")
'> 2/29/2024 2024 2 29 5 Date
'> 3/29/2024 2/28/2025 2/28/2024
'> 60 1
'> 2:05:09 PM 14 5 9
'> 2/29/2024 2:05:09 PM 3/1/2024 10:30:00 AM True False
'> March Mar Sunday 2024 1
'> 2/29/2024 Thursday, February 29, 2024 2
'> 1 Double 12/5/2026
