# Reduces the output of "iw wlan0 scan" to one line per access point,
#   BSSID,frequency in MHz,signal level in dBm
# strongest first. Installed on the board as /opt/zem/wifi.awk.
# An access point whose frequency or dBm signal level is missing is left out.
# Written for any POSIX awk (mawk included): no gawk extensions.

function keep() {
    if (bssid != "" && freq != "" && level != "") {
        count++
        entry[count] = bssid "," freq "," level
        strength[count] = level + 0
    }
    bssid = ""
    freq = ""
    level = ""
}

BEGIN {
    hex = "[0-9a-f][0-9a-f]"
    macPattern = "^" hex ":" hex ":" hex ":" hex ":" hex ":" hex "$"
    count = 0
}

# "BSS 00:11:22:33:44:55(on wlan0) -- associated" starts a new access point.
/^BSS / {
    keep()
    mac = tolower(substr($2, 1, 17))
    rest = substr($2, 18, 1)
    if (mac ~ macPattern && (rest == "" || rest == "("))
        bssid = mac
    next
}

# A number's whole part as digits, or "" when it has more than 9 digits: awk
# prints larger values in exponent form ("1e+10"), which the scan reader
# would misread, and no frequency or level is that large.
function whole(text) {
    sub(/\.[0-9]+$/, "", text)
    digits = text
    sub(/^-/, "", digits)
    if (length(digits) > 9)
        return ""
    return int(text)
}

# "\tfreq: 2437" (newer iw prints "2437.0").
bssid != "" && freq == "" && $1 == "freq:" && $2 ~ /^[0-9]+(\.[0-9]+)?$/ {
    freq = whole($2)
    next
}

# "\tsignal: -45.00 dBm"; a level in other units ("60/100") is not used.
bssid != "" && level == "" && $1 == "signal:" && $3 == "dBm" && $2 ~ /^-?[0-9]+(\.[0-9]+)?$/ {
    level = whole($2)
    next
}

END {
    keep()
    # Insertion sort, strongest level first; equal levels keep the scan order.
    for (i = 2; i <= count; i++) {
        e = entry[i]
        s = strength[i]
        j = i - 1
        while (j > 0 && strength[j] < s) {
            entry[j + 1] = entry[j]
            strength[j + 1] = strength[j]
            j--
        }
        entry[j + 1] = e
        strength[j + 1] = s
    }
    for (i = 1; i <= count; i++)
        print entry[i]
}
