# The sample workflow's R tool: joins each order to its customer, writes the
# joined orders (Output1) and the revenue per region and channel (Output3),
# reports a summary message and its progress, and draws two graphs (Output2).
options(scipen = 10)  # plain numbers on the graphs' axes
orders <- read.Vorlent("orders")
customers <- read.Vorlent("customers")
VorlentProgress(0.2)

joined <- merge(orders, customers, by = "customer_id")
joined$amount <- joined$quantity * joined$unit_price
joined$month <- substr(as.character(joined$ordered_at), 1, 7)
joined <- joined[order(joined$order_id), ]
VorlentProgress(0.5)

revenue <- aggregate(amount ~ region + channel, data = joined, FUN = sum)
counts <- aggregate(order_id ~ region + channel, data = joined, FUN = length)
names(counts)[3] <- "orders"
summary <- merge(revenue, counts, by = c("region", "channel"))
summary$average <- round(summary$amount / summary$orders, 2)
summary$amount <- round(summary$amount, 2)
summary$vip_share <- sapply(seq_len(nrow(summary)), function(i) {
  rows <- joined$region == summary$region[i] & joined$channel == summary$channel[i]
  mean(joined$vip[rows])
})
summary <- summary[order(summary$region, summary$channel), ]

write.Vorlent(joined[, c("order_id", "ordered_at", "month", "customer_id", "name", "region",
                         "vip", "location", "channel", "quantity", "unit_price", "amount",
                         "note")], 1)
write.Vorlent(summary, 3)
VorlentProgress(0.8)

VorlentMessage(sprintf("Joined %d orders of %d customers: revenue %.2f in %d regions.",
                       nrow(joined), length(unique(joined$customer_id)), sum(joined$amount),
                       length(unique(joined$region))))

by_region <- tapply(joined$amount, as.character(joined$region), sum)
png(VorlentReportOutput, width = 640, height = 400)
barplot(by_region, main = "Revenue by region", ylab = "Revenue", col = "steelblue")
invisible(dev.off())

by_month <- tapply(joined$amount, joined$month, sum)
png(VorlentReportOutput, width = 640, height = 400)
plot(seq_along(by_month), by_month, type = "b", xaxt = "n", xlab = "Month", ylab = "Revenue",
     main = "Revenue by month")
axis(1, at = seq_along(by_month), labels = names(by_month), las = 2, cex.axis = 0.7)
invisible(dev.off())
VorlentProgress(1)
