// The pairing guide arrives here; until then the page only offers the certificate download.
"use strict";
