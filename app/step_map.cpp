// The application's step map: for the window resistance's address, the
// line base its routines' lines are counted from, its goal, and the steps of
// the visual program with the line offsets each covers (first and last, both
// inclusive, without gaps). The error handler turns a frame's line into the
// step the user drew. Registered by INIT_VELMORA$ (startup.cpp).
#include "app/velmora.hpp"

namespace kv::app {

namespace {

// The window definition (lines 53 to 141), then the handlers one line each
// (lines 142 to 199: offsets 90 to 147).
constexpr Step kSteps[] = {
    {1, 5, "Define New Window  ( win1 ) , Title : 'Velmora'"},
    {6, 6, "Event: ON INIT : Action myinit"},
    {7, 13, "Window Properties"},
    {14, 14, "win1.Center ( )"},
    {15, 15, "Define TextBox  ( text1  )"},
    {16, 22, "TextBox Properties"},
    {23, 23, "Define TextBox  ( text2  )"},
    {24, 29, "TextBox Properties"},
    {30, 30, "Define TextBox  ( text3  )"},
    {31, 36, "TextBox Properties"},
    {37, 38, "Define New Button ( btn1 ) , Caption : 'Pause'"},
    {39, 39, "Event: ON CLICK : Action mypause"},
    {40, 42, "Button Properties"},
    {43, 44, "Define New Button ( btn2 ) , Caption : 'Resume'"},
    {45, 45, "Event: ON CLICK : Action myresume"},
    {46, 48, "Button Properties"},
    {49, 50, "Define New Button ( btn3 ) , Caption : 'Start'"},
    {51, 51, "Event: ON CLICK : Action mystart"},
    {52, 54, "Button Properties"},
    {55, 56, "Define New Button ( btn4 ) , Caption : 'Close'"},
    {57, 57, "Event: ON CLICK : Action myclose"},
    {58, 60, "Button Properties"},
    {61, 62, "Define Label ( lbl1 ) , Caption : 'From'"},
    {63, 68, "Label Properties"},
    {69, 70, "Define Label ( lbl2 ) , Caption : 'Speed'"},
    {71, 76, "Label Properties"},
    {77, 78, "Define Timer ( Timer1 )"},
    {79, 79, "START OF MAIN MENU"},
    {80, 80, "DEFINE POPUP 'File'"},
    {81, 81, "Define ITEM ( 'About' )"},
    {82, 82, "Define ITEM ( 'Exit' )"},
    {83, 83, "END OF POPUP"},
    {84, 84, "END OF MAIN MENU"},
    {85, 86, "End Of Window"},
    {87, 89, "Activate window"},
    {90, 90, "Define Procedure myinit"},                                 // line 142
    {91, 91, "win1.Timer1.Enabled := False"},                            // line 143
    {92, 92, "win1.text1.Enabled := .f."},                               // line 144
    {93, 93, "win1.text2.Value := '1'"},                                 // line 145
    {94, 94, "win1.text3.Value := '500'"},                               // line 146
    {95, 95, "End of Procedure"},                                        // line 147
    {96, 96, "Define Procedure mystart"},                                // line 148
    {97, 97, "cSpeed = win1.text3.Value"},                               // line 149
    {98, 98, "cSpeed = All Trim cSpeed"},                                // line 150
    {99, 99, "nMaxspeed = Get Length of String/Variable/Array cSpeed"},  // line 151
    {100, 100, "IF ( nMaxspeed = 0 )"},                                  // line 152
    // line 153
    {101, 101,
     "Show Message 'You Must Determine The Speed In Speed Text' Title 'Sorry' Type: Message Box"},
    {102, 102, "win1.text3.Value := '500'"},                        // line 154
    {103, 103, "win1.Timer1.Enabled := False"},                     // line 155
    {104, 104, "Return 0"},                                         // line 156
    {105, 105, "END OF IF STATEMENT"},                              // line 157
    {106, 106, "IF ( nMaxspeed > 0 )"},                             // line 158
    {107, 107, "nSpeed = CONVERT cSpeed TO Numeric"},               // line 159
    {108, 108, "win1.Timer1.Value := nSpeed"},                      // line 160
    {109, 109, "END OF IF STATEMENT"},                              // line 161
    {110, 110, "cNum = win1.text2.Value"},                          // line 162
    {111, 111, "cNum = All Trim cNum"},                             // line 163
    {112, 112, "nMax = Get Length of String/Variable/Array cNum"},  // line 164
    {113, 113, "IF ( nMax = 0 )"},                                  // line 165
    // line 166
    {114, 114,
     "Show Message 'You Must Enter A Number In The From Text' Title 'Sorry' Type: Message Box"},
    {115, 115, "win1.Timer1.Enabled := False"},    // line 167
    {116, 116, "win1.text2.Value := '1'"},         // line 168
    {117, 117, "Return 0"},                        // line 169
    {118, 118, "END OF IF STATEMENT"},             // line 170
    {119, 119, "IF ( nMax > 0 )"},                 // line 171
    {120, 120, "nNum = CONVERT cNum TO Numeric"},  // line 172
    {121, 121, "win1.text1.Value := nNum"},        // line 173
    {122, 122, "win1.Timer1.Enabled := True"},     // line 174
    {123, 123, "END OF IF STATEMENT"},             // line 175
    {124, 124, "End of Procedure"},                // line 176
    {125, 125, "Define Procedure count"},          // line 177
    {126, 126, "nNum = win1.text1.Value"},         // line 178
    {127, 127, "nNum = 1 + nNum"},                 // line 179
    {128, 128, "win1.text1.Value := nNum"},        // line 180
    {129, 129, "End of Procedure"},                // line 181
    {130, 130, "Define Procedure mypause"},        // line 182
    {131, 131, "win1.Timer1.Enabled := False"},    // line 183
    {132, 132, "End of Procedure"},                // line 184
    {133, 133, "Define Procedure myresume"},       // line 185
    {134, 134, "win1.Timer1.Enabled := True"},     // line 186
    {135, 135, "End of Procedure"},                // line 187
    {136, 136, "Define Procedure myclose"},        // line 188
    {137, 137, "win1.Timer1.Enabled := False"},    // line 189
    // line 190
    {138, 138, "Show Message 'Are You Sure' Title 'Close Application' Type: Message Yes/No"},
    {139, 139, "IF ( myout = True )"},          // line 191
    {140, 140, "win1.Release ( )"},             // line 192
    {141, 141, "ELSE"},                         // line 193
    {142, 142, "win1.Timer1.Enabled := True"},  // line 194
    {143, 143, "END OF IF STATEMENT"},          // line 195
    {144, 144, "End of Procedure"},             // line 196
    {145, 145, "Define Procedure aboutapp"},    // line 197
    // line 198
    {146, 146,
     "ShellAbout, Title 'Velmora By Kelvane', Addition Text "
     "'Velmora By Kelvane Designed Using Zelbrin 1.8 (smart)'"},
    {147, 147, "End of Procedure"},  // line 199
};

static_assert(std::size(kSteps) == kStepCount);

}  // namespace

std::span<const Step> step_map() {
    return kSteps;
}

}  // namespace kv::app
