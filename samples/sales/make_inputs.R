# Writes the sample workflow's two inputs: customers.csv (1,500 customers) and
# orders.csv (6,000 orders), the same every time.
# Usage: Rscript make_inputs.R [folder]   (default: this script's folder)
args <- commandArgs(trailingOnly = TRUE)
here <- if (length(args) >= 1) args[[1]] else {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(file) == 1) dirname(file) else "."
}
dir.create(here, showWarnings = FALSE, recursive = TRUE)
set.seed(20240601)

# Plain RFC 4180 writing: quotes only where a cell needs them, NA as an empty cell.
write_csv <- function(df, path) {
  cell <- function(x) {
    x <- as.character(x)
    needs <- !is.na(x) & grepl("[\",\r\n]", x)
    x[needs] <- paste0("\"", gsub("\"", "\"\"", x[needs], fixed = TRUE), "\"")
    x[is.na(x)] <- ""
    x
  }
  cells <- lapply(df, cell)
  lines <- do.call(paste, c(cells, sep = ","))
  con <- file(path, open = "wb", encoding = "UTF-8")
  on.exit(close(con))
  writeLines(enc2utf8(c(paste(names(df), collapse = ","), lines)), con, sep = "\n", useBytes = TRUE)
}

n_customers <- 1500L
first <- c("Ada", "Bruno", "Chloé", "Dmitri", "Eva", "Farid", "Grace", "Håkon", "Inès", "Jun")
last <- c("Okafor", "Schmidt", "García", "O'Neil", "Nakamura", "Müller", "Rossi", "Lee")
regions <- c("North", "South", "East", "West")
customers <- data.frame(
  customer_id = seq_len(n_customers),
  name = paste(sample(first, n_customers, TRUE), sample(last, n_customers, TRUE)),
  region = sample(regions, n_customers, TRUE, prob = c(0.4, 0.25, 0.2, 0.15)),
  signup = format(as.Date("2019-01-01") + sample(0:1800, n_customers, TRUE)),
  vip = ifelse(runif(n_customers) < 0.1, "True", "False"),
  location = sprintf("POINT (%.4f %.4f)", runif(n_customers, -10, 30), runif(n_customers, 35, 60)),
  stringsAsFactors = FALSE
)
# A few names that need quoting in CSV.
customers$name[c(7, 70, 700)] <- c("Smith, Jr.", "\"Ace\" Baker", "Line\nBreak Ltd")

n_orders <- 6000L
when <- as.POSIXct("2024-01-01 00:00:00", tz = "UTC") + sort(sample(0:(366 * 86400 - 1), n_orders))
orders <- data.frame(
  order_id = 50000000000 + seq_len(n_orders),  # beyond 32 bits: read as Int64
  customer_id = sample(customers$customer_id, n_orders, TRUE),
  ordered_at = format(when, "%Y-%m-%d %H:%M:%S", tz = "UTC"),
  quantity = sample(1:12, n_orders, TRUE),
  unit_price = round(exp(rnorm(n_orders, 3, 0.8)), 2),
  channel = sample(c("web", "store", "phone"), n_orders, TRUE, prob = c(0.6, 0.3, 0.1)),
  note = ifelse(runif(n_orders) < 0.05, "gift wrap", NA),
  stringsAsFactors = FALSE
)
orders$order_id <- format(orders$order_id, scientific = FALSE, trim = TRUE)

write_csv(customers, file.path(here, "customers.csv"))
write_csv(orders, file.path(here, "orders.csv"))
cat("Wrote", file.path(here, "customers.csv"), "and", file.path(here, "orders.csv"), "\n")
