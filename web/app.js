// The phone remote and settings page arrive here; until then the page only says it is starting.
"use strict";
document.documentElement.dataset.role =
  (document.querySelector('meta[name="emberslate-role"]') || {}).content || "phone";
