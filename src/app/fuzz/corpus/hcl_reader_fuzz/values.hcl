// every value form
timeout = 200
ratio = -2.5e3
"quoted key" = "tab\there \u00e9 \U0001F600 \x41 \101"
list = [
  "a", # first
  1, true, 0.5, /* block */
]
