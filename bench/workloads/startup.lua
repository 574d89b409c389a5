-- Start-up baseline: print one number.
print(@N@)
