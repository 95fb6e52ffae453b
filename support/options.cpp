// The option parser and the long-option table.
#include "support/options.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/msgusage.h"

namespace {

// Stored for a flag, which has no text of its own, so that OptionValue returns a non-null pointer
// for flags as well as for options with a value.
const StrPtr TrueValue("true", 4);

bool IsMarker(char c) {
    return c == ':' || c == '#' || c == '+' || c == '.';
}

// The marker after letter in the option string (0 for a flag), or -1 when the
// string does not offer the letter.
int MarkerOf(const char *optionString, char letter) {
    // A marker is refused as a letter up front, so -: is not found in "i:y" although the character
    // occurs there. In that string 'i' gives ':' and 'y' gives 0, because what follows 'y' is the
    // terminator and not a marker. A null option string offers no letters.
    if (!optionString || IsMarker(letter)) return -1;
    for (const char *p = optionString; *p; ++p) {
        if (IsMarker(*p)) continue;
        if (*p == letter) return IsMarker(p[1]) ? p[1] : 0;
    }
    return -1;
}

// Zero ends the list, so no row can use 0 as its code. A null list accepts nothing, which leaves
// --explain as the only long option.
bool Accepts(const int32_t *longCodes, int32_t code) {
    for (const int32_t *c = longCodes; c && *c; ++c) {
        if (*c == code) return true;
    }
    return false;
}

// Names repeat in the table, so the command's list of codes decides which row a name means. When
// the list holds 1119 but neither 's' nor 1024, --status passes over those two rows and stops at
// 1119. If a list held two codes with one name, the earlier row would win. The name must match in
// full and in case, since StrPtr equality compares bytes.
const LongOption *FindLong(const int32_t *longCodes, const StrPtr &name) {
    for (const LongOption *row = LongOptions; row->name; ++row) {
        if (Accepts(longCodes, row->code) && name == StrPtr(row->name)) return row;
    }
    return nullptr;
}

// Codes repeat too where several names share a letter, and the first row answers: 'c' yields the
// change row, not client. Help for such a code has to sit on its first row to be found from here.
const LongOption *FindCode(int32_t code) {
    for (const LongOption *row = LongOptions; row->name; ++row) {
        if (row->code == code) return row;
    }
    return nullptr;
}

bool IsNonNegative(const StrPtr &value) {
    // The copy supplies the terminating zero that IsDecimal and ParseInt64 read up to, as a value
    // may be a slice of a longer argument. IsDecimal is asked first because ParseInt64 turns text
    // without digits into 0. "12" and "+5" pass; "-1", "12x" and the empty text do not.
    StrBuf text(value);
    return IsDecimal(text.Text()) && ParseInt64(text.Text()) >= 0;
}

void PostWithOption(ErrorState *e, const MessageId &id, const StrPtr &option,
                    const MessageId &usage) {
    e->Post(id).Bind(option);
    e->Post(usage);
}

// The value of an option that takes one: the text joined to it when there is
// any, else the next argument, which is taken off the list. False, with the
// error posted, when there is none or a number is wanted and it is not one.
bool TakeValue(const StrPtr *joined, bool wantsNumber, int &argCount, const StrPtr *&args,
               const StrPtr &option, const MessageId &usage, StrPtr &value, ErrorState *e) {
    // A non-null pointer means a value was joined, even an empty one: --value= yields an empty
    // value and leaves the next argument alone, whereas --value takes the next argument.
    if (joined) {
        value = *joined;
    } else if (argCount > 0) {
        // Taken as it stands, even when it starts with a dash: with 'i' marked ':', -i -y makes
        // "-y" the value of i.
        value = args[0];
        --argCount;
        ++args;
    } else {
        PostWithOption(e, MsgSupp::OptionNeedsArg, option, usage);
        return false;
    }
    // Checked after the argument has been taken off the list, so on failure argCount and args
    // already stand past the rejected value.
    if (wantsNumber && !IsNonNegative(value)) {
        PostWithOption(e, MsgSupp::OptionNeedsInt, option, usage);
        return false;
    }
    return true;
}

}  // namespace

bool OptionSet::Store(int letter, int subFlag, const StrPtr &value, ErrorState *e) {
    // count is the next free slot of three parallel arrays. The 257th option is refused before
    // anything is written, and the first 256 stay readable.
    if (count >= MaxOptions) {
        e->Post(MsgSupp::OptionsTooMany);
        return false;
    }
    letters[count] = letter;
    subFlags[count] = static_cast<char>(subFlag);
    // A StrPtr refers to text it does not own, so the argument texts must outlive this set.
    values[count] = value;
    ++count;
    return true;
}

// Takes arguments from the front until one is not an option, storing as it goes, and then checks
// how many are left. Long options are found by name through FindLong and letters through MarkerOf,
// and both end in Store. Options are added to those of an earlier call, as count is not reset.
// After --explain, usage and help are posted and nothing more is stored. The outcome is reported
// only through e.
void OptionSet::ParseOptions(int &argCount, const StrPtr *&args, const char *optionString,
                             const int32_t *longCodes, int countRule, const MessageId &usage,
                             ErrorState *e) {
    bool explain = false;
    while (argCount > 0) {
        // arg refers to the element itself, so it stays on this argument when args moves on below
        // and again inside TakeValue.
        const StrPtr &arg = args[0];
        // A single "-" is too short to be an option and counts as positional. The first positional
        // argument ends the scan, so in "-y host -f" the -f is left in the list.
        if (arg.Length() < 2 || arg[0] != '-') break;
        --argCount;
        ++args;

        if (arg[1] == '-') {
            const char *nameStart = arg.Text() + 2;
            // The name ends at the first '=', so a value may contain more of them: --value=a=b
            // splits into "value" and "a=b".
            const char *equals =
                static_cast<const char *>(memchr(nameStart, '=', arg.End() - nameStart));
            StrPtr name(nameStart, static_cast<int>((equals ? equals : arg.End()) - nameStart));
            // Recognised before the table is searched, so it works without being listed. It only
            // sets a flag, because the option after it, if there is one, decides which help is
            // shown.
            if (!explain && name == StrPtr("explain")) {
                explain = true;
                continue;
            }
            const LongOption *row = FindLong(longCodes, name);
            if (!row) {
                StrBuf shown;
                // One dash is put back because the message text prints the other. The part after
                // '=' is left out.
                shown << "-" << name;
                PostWithOption(e, MsgSupp::OptionInvalid, shown, usage);
                return;
            }
            // The option is neither stored nor checked for a value, so --explain --value answers
            // with usage and help instead of demanding an argument.
            if (explain) {
                e->Post(usage);
                if (row->help) e->Post(*row->help);
                return;
            }
            // A long option with a letter is stored under that letter: --status with code 1119
            // becomes 'l', just like -l, and one OptionValue('l') finds either. Without a letter
            // the code identifies it.
            int id = row->letter ? row->letter : row->code;
            StrPtr option(arg.Text() + 1, arg.Length() - 1);
            StrPtr value = TrueValue;
            // Row 1169 is the only one in the table with a value kind, so --value is the one long
            // option that can take the next argument.
            if (row->argKind == ':' || row->argKind == '#') {
                StrPtr joined;
                if (equals) joined.Set(equals + 1, static_cast<int>(arg.End() - equals - 1));
                if (!TakeValue(equals ? &joined : nullptr, row->argKind == '#', argCount, args,
                               option, usage, value, e))
                    return;
            } else if (row->argKind == '?') {
                // An optional value comes only from '='. The next argument is left alone, since it
                // could not be told from a positional one.
                value = equals ? StrPtr(equals + 1, static_cast<int>(arg.End() - equals - 1))
                               : StrPtr();
            } else if (equals) {
                // This option takes no value, so --yes=1 stops here and nothing is stored for it.
                e->Post(MsgSupp::OptionExtraArgs);
                e->Post(usage);
                return;
            }
            if (!Store(id, 0, value, e)) return;
            continue;
        }

        // Walks a cluster: with both as flags, -yf stores y and then f. Only a flag lets the walk
        // go on; an option with a value uses up the rest of the argument and leaves the loop.
        for (const char *p = arg.Text() + 1; p < arg.End(); ++p) {
            StrPtr rest(p, static_cast<int>(arg.End() - p));
            int marker = MarkerOf(optionString, *p);
            if (marker < 0) {
                // Shows the cluster from the unknown letter on: for -yzq with z unknown the
                // message names -zq, and a flag y is already stored by then.
                PostWithOption(e, MsgSupp::OptionInvalid, rest, usage);
                return;
            }
            if (explain) {
                e->Post(usage);
                const LongOption *row = nullptr;
                // Help is matched by letter, not by code, because the two can differ: -l belongs
                // to code 1119. Only codes the command lists are tried, so a list with 1168 but
                // not 'n' gives -n the text HelpNo instead of the preview row.
                for (const int32_t *c = longCodes; c && *c && !row; ++c) {
                    const LongOption *r = FindCode(*c);
                    if (r && r->letter == *p) row = r;
                }
                if (row && row->help) {
                    e->Post(*row->help);
                } else if (longCodes && *longCodes) {
                    // Without a list of long codes there is nowhere to look for help, and usage
                    // alone is the answer.
                    e->Post(MsgSupp::OptionInvalid).Bind(rest);
                }
                return;
            }
            StrPtr letterText(p, 1);
            // Goes through unsigned char so that a byte of 0x80 or more does not become a negative
            // identifier where char is signed.
            int letter = static_cast<unsigned char>(*p);
            int subFlag = 0;
            if (marker == 0) {
                if (!Store(letter, 0, TrueValue, e)) return;
                continue;
            }
            // The rest is stored even when empty, and the next argument is not touched: with 'd'
            // marked '.', -d gives "" and -du5 gives "u5".
            if (marker == '.') {
                if (!Store(letter, 0, StrPtr(p + 1, static_cast<int>(arg.End() - p - 1)), e)) {
                    return;
                }
                break;
            }
            if (marker == '+') {
                // The sub-flag must be in the same argument; only the value after it may come from
                // the next one.
                if (p + 1 >= arg.End()) {
                    PostWithOption(e, MsgSupp::OptionNeedsFlag, letterText, usage);
                    return;
                }
                // Moves p onto the sub-flag so that the joined value below starts after it: with
                // 'd' marked '+', -dxfoo stores letter d, sub-flag x and value "foo".
                subFlag = static_cast<unsigned char>(*++p);
            }
            StrPtr joined(p + 1, static_cast<int>(arg.End() - p - 1));
            StrPtr value;
            // Nothing left in the argument means no joined value, hence null, so -iabc and -i abc
            // store the same. An '=' is not stripped after a letter: -i=abc stores "=abc".
            if (!TakeValue(p + 1 < arg.End() ? &joined : nullptr, marker == '#', argCount, args,
                           letterText, usage, value, e))
                return;
            if (!Store(letter, subFlag, value, e)) return;
            // Ends only the walk through this argument; the outer loop goes on with the next one.
            break;
        }
    }

    // Reached with explain set only when no option followed it. Help comes in the order of
    // longCodes, not of the table, and the number of arguments is not checked.
    if (explain) {
        e->Post(usage);
        for (const int32_t *c = longCodes; c && *c; ++c) {
            const LongOption *row = FindCode(*c);
            if (row && row->help) e->Post(*row->help);
        }
        return;
    }

    // Each bit admits its own count, so OptNone | OptTwo allows zero or two but not one. OptMore
    // starts at four.
    bool accepted =
        (argCount == 0 && (countRule & OptNone)) || (argCount == 1 && (countRule & OptOne)) ||
        (argCount == 2 && (countRule & OptTwo)) || (argCount == 3 && (countRule & OptThree)) ||
        (argCount > 3 && (countRule & OptMore));
    // The caller gets a count of one with a null list and has to test args before reading args[0].
    // OptNone takes precedence: with both bits set, zero is accepted above and the count stays
    // zero.
    if (!accepted && argCount == 0 && (countRule & OptNoneAsOne)) {
        argCount = 1;
        args = nullptr;
        return;
    }
    if (accepted) return;
    // Where none was allowed, a failed check means that at least one argument was left over, so
    // the message speaks of unexpected ones. Otherwise there may be too few or too many.
    e->Post((countRule & OptNone) ? MsgSupp::OptionExtraArgs : MsgSupp::OptionWrongArgs);
    e->Post(usage);
}

const StrPtr *OptionSet::OptionValue(int letter, int subFlag, int n) const {
    for (int i = 0; i < count; ++i) {
        // n is counted down only on matching entries, because the && chain reaches n-- last. After
        // -i a -i b, n = 0 gives "a" and n = 1 gives "b"; to get the last one, step n until null
        // comes back. The sub-flag is narrowed to char as in Store, so bytes of 0x80 and more
        // still match.
        if (letters[i] == letter && subFlags[i] == static_cast<char>(subFlag) && n-- == 0) {
            // Points at a slot inside this set, so it is valid only as long as the set is.
            return &values[i];
        }
    }
    return nullptr;
}

// Every long option of the command family, in table order. Commands accept
// only the rows whose codes they list; the rest travel with the table.
const LongOption LongOptions[] = {
    {"change", 'c', 'c', 0, nullptr},
    {"port", 'p', 'p', 0, nullptr},
    {"user", 'u', 'u', 0, nullptr},
    {"client", 'c', 'c', 0, nullptr},
    {"preview", 'n', 'n', 0, nullptr},
    {"delete", 'd', 'd', 0, &MsgUsage::HelpDelete},
    {"force", 'f', 'f', 0, &MsgUsage::HelpForce},
    {"added", 'a', 'a', 0, nullptr},
    {"input", 'i', 'i', 0, nullptr},
    {"output", 'o', 'o', 0, nullptr},
    {"max", 'm', 'm', 0, nullptr},
    {"quiet", 'q', 'q', 0, nullptr},
    {"short", 's', 's', 0, nullptr},
    {"long", 'l', 'l', 0, nullptr},
    {"all", 'a', 'a', 0, nullptr},
    {"filetype", 't', 't', 0, nullptr},
    {"stream", 'S', 'S', 0, nullptr},
    {"shelf", 'S', 'S', 0, nullptr},
    {"diff-flags", 1246, 0, 0, nullptr},
    {"tags", 'T', 'T', 0, nullptr},
    {"filter", 'F', 'F', 0, nullptr},
    {"parent", 'P', 'P', 0, nullptr},
    {"inherited", 'i', 'i', 0, nullptr},
    {"shelved", 'S', 'S', 0, nullptr},
    {"show-time", 't', 't', 0, nullptr},
    {"brief", 's', 's', 0, nullptr},
    {"status", 's', 's', 0, nullptr},
    {"client", 'c', 'c', 0, nullptr},
    {"host", 'H', 'H', 0, nullptr},
    {"password", 1002, 0, 0, nullptr},
    {"charset", 1003, 0, 0, nullptr},
    {"command-charset", 1004, 0, 0, nullptr},
    {"variable", 1005, 0, 0, nullptr},
    {"help", 1006, 0, 0, nullptr},
    {"version", 1007, 0, 0, nullptr},
    {"batchsize", 1008, 0, 0, nullptr},
    {"blocksize", 1009, 0, 0, nullptr},
    {"message-type", 1010, 0, 0, nullptr},
    {"xargs", 1011, 0, 0, nullptr},
    {"exclusive", 1012, 0, 0, nullptr},
    {"progress", 1013, 0, 0, nullptr},
    {"compress", 1014, 0, 0, nullptr},
    {"downgrade", 1015, 0, 0, nullptr},
    {"directory", 1016, 0, 0, nullptr},
    {"retries", 1017, 0, 0, nullptr},
    {"no-ignore", 1018, 0, 0, nullptr},
    {"central-only", 1019, 0, 0, nullptr},
    {"replica-only", 1020, 0, 0, nullptr},
    {"branch", 1021, 0, 0, nullptr},
    {"reverse", 1022, 0, 0, nullptr},
    {"full-branch", 1023, 0, 0, nullptr},
    {"status", 1024, 0, 0, nullptr},
    {"type", 1025, 0, 0, nullptr},
    {"update", 1026, 0, 0, nullptr},
    {"original", 1027, 0, 0, nullptr},
    {"new-user", 1028, 0, 0, nullptr},
    {"template", 1029, 0, 0, nullptr},
    {"switch", 1030, 0, 0, nullptr},
    {"temporary", 1031, 0, 0, nullptr},
    {"owner", 1032, 0, 0, nullptr},
    {"administrator", 1033, 0, 0, nullptr},
    {"global", 1034, 0, 0, nullptr},
    {"type", 1035, 0, 0, nullptr},
    {"virtual", 1036, 0, 0, nullptr},
    {"client", 1037, 0, 0, nullptr},
    {"label", 1038, 0, 0, nullptr},
    {"summary", 1039, 0, 0, nullptr},
    {"global", 1040, 0, 0, nullptr},
    {"human", 1041, 0, 0, nullptr},
    {"human-1000", 1042, 0, 0, nullptr},
    {"omit-lazy", 1043, 0, 0, nullptr},
    {"leave-keywords", 1044, 0, 0, nullptr},
    {"file", 1045, 0, 0, nullptr},
    {"input-file", 1046, 0, 0, nullptr},
    {"archive", 1047, 0, 0, nullptr},
    {"unload", 1048, 0, 0, nullptr},
    {"unload-limit", 1049, 0, 0, nullptr},
    {"exists", 1050, 0, 0, nullptr},
    {"content", 1051, 0, 0, nullptr},
    {"omit-promoted", 1052, 0, 0, nullptr},
    {"omit-moved", 1053, 0, 0, nullptr},
    {"keep-client", 1054, 0, 0, nullptr},
    {"file-charset", 1055, 0, 0, nullptr},
    {"virtual", 1056, 0, 0, nullptr},
    {"generate", 1057, 0, 0, nullptr},
    {"configure", 1058, 0, 0, nullptr},
    {"usage", 1059, 0, 0, nullptr},
    {"job", 1060, 0, 0, nullptr},
    {"expression", 1061, 0, 0, nullptr},
    {"no-case-expression", 1062, 0, 0, nullptr},
    {"increment", 1063, 0, 0, nullptr},
    {"fix-status", 1064, 0, 0, nullptr},
    {"replace", 1065, 0, 0, nullptr},
    {"shelve-options", 1066, 0, 0, nullptr},
    {"submit-options", 1067, 0, 0, nullptr},
    {"shelf", 1068, 0, 0, nullptr},
    {"reopen", 1069, 0, 0, nullptr},
    {"description", 1070, 0, 0, nullptr},
    {"date", 1071, 0, 0, nullptr},
    {"tamper-check", 1072, 0, 0, nullptr},
    {"stream", 1073, 0, 0, nullptr},
    {"erase", 1074, 0, 0, nullptr},
    {"unchanged", 1075, 0, 0, nullptr},
    {"depot", 1076, 0, 0, nullptr},
    {"keep-head", 1077, 0, 0, nullptr},
    {"purge", 1078, 0, 0, nullptr},
    {"force-text", 1079, 0, 0, nullptr},
    {"binary-as-text", 1080, 0, 0, nullptr},
    {"bypass-flow", 1081, 0, 0, nullptr},
    {"show-change", 1082, 0, 0, nullptr},
    {"follow-branch", 1083, 0, 0, nullptr},
    {"follow-integ", 1084, 0, 0, nullptr},
    {"source-file", 1085, 0, 0, nullptr},
    {"output-flags", 1086, 0, 0, nullptr},
    {"resolve-flags", 1087, 0, 0, nullptr},
    {"accept-flags", 1088, 0, 0, nullptr},
    {"integ-flags", 1089, 0, 0, nullptr},
    {"delete-flags", 1090, 0, 0, nullptr},
    {"restrict-flags", 1091, 0, 0, nullptr},
    {"sort-flags", 1092, 0, 0, nullptr},
    {"force-flag", 1093, 0, 0, nullptr},
    {"use-list", 1094, 0, 0, nullptr},
    {"publish", 1095, 0, 0, nullptr},
    {"safe", 1096, 0, 0, nullptr},
    {"group", 1097, 0, 0, nullptr},
    {"user", 1098, 0, 0, nullptr},
    {"owner", 1099, 0, 0, nullptr},
    {"verbose", 1100, 0, 0, nullptr},
    {"line-number", 1101, 0, 0, nullptr},
    {"invert-match", 1102, 0, 0, nullptr},
    {"files-with-matches", 1103, 0, 0, nullptr},
    {"files-without-match", 1104, 0, 0, nullptr},
    {"no-messages", 1105, 0, 0, nullptr},
    {"fixed-strings", 1106, 0, 0, nullptr},
    {"basic-regexp", 1107, 0, 0, nullptr},
    {"extended-regexp", 1108, 0, 0, nullptr},
    {"perl-regexp", 1109, 0, 0, nullptr},
    {"regexp", 1110, 0, 0, nullptr},
    {"after-context", 1111, 0, 0, nullptr},
    {"before-context", 1112, 0, 0, nullptr},
    {"context", 1113, 0, 0, nullptr},
    {"ignore-case", 1114, 0, 0, nullptr},
    {"journal-prefix", 1115, 0, 0, nullptr},
    {"repeat", 1116, 0, 0, nullptr},
    {"backoff", 1117, 0, 0, nullptr},
    {"archive-data", 1118, 0, 0, nullptr},
    {"status", 1119, 'l', 0, &MsgUsage::HelpStatus},
    {"status", 1120, 0, 0, nullptr},
    {"local-journal", 1121, 0, 0, nullptr},
    {"journal-position", 1122, 0, 0, nullptr},
    {"serverid", 1123, 0, 0, nullptr},
    {"exclude-tables", 1124, 0, 0, nullptr},
    {"file", 1125, 0, 0, nullptr},
    {"revision", 1126, 0, 0, nullptr},
    {"append", 1127, 0, 0, nullptr},
    {"sequence", 1128, 0, 0, nullptr},
    {"counter", 1129, 0, 0, nullptr},
    {"host", 1130, 0, 0, nullptr},
    {"print", 1131, 0, 0, nullptr},
    {"start", 1132, 0, 0, nullptr},
    {"encoded", 1133, 0, 0, nullptr},
    {"log", 1134, 0, 0, nullptr},
    {"compress-ckp", 1135, 0, 0, nullptr},
    {"spec", 1136, 0, 0, nullptr},
    {"max-access", 1137, 0, 0, nullptr},
    {"group", 1138, 0, 0, nullptr},
    {"show-files", 1139, 0, 0, nullptr},
    {"name", 1140, 0, 0, nullptr},
    {"value", 1141, 0, 0, nullptr},
    {"propagating", 1142, 0, 0, nullptr},
    {"add", 1143, 0, 0, nullptr},
    {"edit", 1144, 0, 0, nullptr},
    {"delete", 1145, 0, 0, nullptr},
    {"modtime", 1146, 0, 0, nullptr},
    {"local", 1147, 0, 0, nullptr},
    {"output-base", 1148, 0, 0, nullptr},
    {"system", 1149, 0, 0, nullptr},
    {"service", 1150, 0, 0, nullptr},
    {"histogram", 1151, 0, 0, nullptr},
    {"table-not-unlocked", 1152, 0, 0, nullptr},
    {"table", 1153, 0, 0, nullptr},
    {"all-clients", 1154, 0, 0, nullptr},
    {"size", 1155, 0, 0, nullptr},
    {"transfer", 1156, 0, 0, nullptr},
    {"update", 1157, 0, 0, nullptr},
    {"verify", 1158, 0, 0, nullptr},
    {"no-archive", 1159, 0, 0, nullptr},
    {"serverid", 1160, 0, 0, nullptr},
    {"unified", 1161, 0, 0, nullptr},
    {"preview-noncontent", 1162, 0, 0, nullptr},
    {"estimates", 1163, 0, 0, nullptr},
    {"locked", 1164, 0, 0, nullptr},
    {"unload-all", 1165, 0, 0, nullptr},
    {"keep-have", 1166, 0, 0, nullptr},
    {"yes", 1167, 'y', 0, &MsgUsage::HelpYes},
    {"no", 1168, 'n', 0, &MsgUsage::HelpNo},
    {"value", 1169, 'i', ':', &MsgUsage::HelpValue},
    {"replacement", 1170, 'r', 0, &MsgUsage::HelpReplacement},
    {"rebuild", 1171, 0, 0, nullptr},
    {"equal", 1172, 0, 0, nullptr},
    {"attribute-pattern", 1173, 0, 0, nullptr},
    {"diff-list-flag", 1174, 0, 0, nullptr},
    {"arguments", 1175, 0, 0, nullptr},
    {"environment", 1176, 0, 0, nullptr},
    {"status", 1177, 0, 0, nullptr},
    {"all-users", 1178, 0, 0, nullptr},
    {"promote", 1179, 0, 0, nullptr},
    {"test", 1180, 0, 0, nullptr},
    {"active", 1181, 0, 0, nullptr},
    {"groups", 1182, 0, 0, nullptr},
    {"users", 1183, 0, 0, nullptr},
    {"create", 1184, 0, 0, nullptr},
    {"update", 1185, 0, 0, nullptr},
    {"delete", 1186, 0, 0, nullptr},
    {"create", 1187, 0, 0, nullptr},
    {"list", 1188, 0, 0, nullptr},
    {"mainline", 1189, 0, 0, nullptr},
    {"movechanges", 1190, 0, 0, nullptr},
    {"replication-status", 1191, 0, 0, nullptr},
    {"depot-type", 1192, 0, 0, nullptr},
    {"global", 1193, 0, 0, nullptr},
    {"users", 1194, 0, 0, nullptr},
    {"tab", 1195, 0, 0, nullptr},
    {"force-delete", 1196, 0, 0, nullptr},
    {"rename", 1197, 0, 0, nullptr},
    {"retry", 1198, 0, 0, nullptr},
    {"no-rejournal", 1199, 0, 0, nullptr},
    {"from", 1200, 0, 0, nullptr},
    {"to", 1201, 0, 0, nullptr},
    {"parallel", 1202, 0, 0, nullptr},
    {"parallel", 1203, 0, 0, nullptr},
    {"pid-file", 1204, 0, 0, nullptr},
    {"noretransfer", 1205, 0, 0, nullptr},
    {"forcenoretransfer", 1206, 0, 0, nullptr},
    {"durable-only", 1207, 0, 0, nullptr},
    {"non-acknowledging", 1208, 0, 0, nullptr},
    {"bypass-exclusive-lock", 1209, 0, 0, nullptr},
    {"retain-lbr-revisions", 1210, 0, 0, nullptr},
    {"java", 1211, 0, 0, nullptr},
    {"batch", 1212, 0, 0, nullptr},
    {"enable-dvcs-triggers", 1213, 0, 0, nullptr},
    {"convert-vqadmin-comments", 1214, 0, 0, nullptr},
    {"remote", 1215, 0, 0, nullptr},
    {"me", 1216, 0, 0, nullptr},
    {"aliases", 1217, 0, 0, nullptr},
    {"field", 1218, 0, 0, nullptr},
    {"type", 1219, 0, 0, nullptr},
    {"atomic", 1220, 0, 0, nullptr},
    {"client-type", 1221, 0, 0, nullptr},
    {"color", 1222, 0, 0, nullptr},
    {"show-files", 1223, 0, 0, nullptr},
    {"discard-archives", 1224, 0, 0, nullptr},
    {"remote-user", 1225, 0, 0, nullptr},
    {"ignore-changeview", 1226, 0, 0, nullptr},
    {"mirror", 1227, 0, 0, nullptr},
    {"daemonsafe", 1228, 0, 0, nullptr},
    {"trigger", 1229, 0, 0, nullptr},
    {"ignore-have", 1230, 0, 0, nullptr},
    {"graph-only", 1231, 0, 0, nullptr},
    {"min-size", 1232, 0, 0, nullptr},
    {"max-size", 1233, 0, 0, nullptr},
    {"name-only", 1234, 0, 0, nullptr},
    {"no-ff", 1235, 0, 0, nullptr},
    {"ff-only", 1236, 0, 0, nullptr},
    {"exists", 1237, 0, 0, nullptr},
    {"repo", 1238, 0, 0, nullptr},
    {"target", 1239, 0, 0, nullptr},
    {"user", 1240, 0, 0, nullptr},
    {"owner", 1241, 0, 0, nullptr},
    {"squash", 1242, 0, 0, nullptr},
    {"allow-empty", 1243, 0, 0, nullptr},
    {"create-index", 1244, 0, 0, nullptr},
    {"drop-index", 1245, 0, 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
